import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.SocketTimeoutException;
import java.security.KeyStore;
import java.io.FileInputStream;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLServerSocket;
import javax.net.ssl.SSLSocket;

/**
 * A Java (JSSE) server that echoes what a client sends, for the client handshake's interop tests.
 *
 * Arguments: keystore (PKCS12), store password, protocols (comma list, e.g. "SSLv3,SSLv2Hello"),
 * cipher suite, and optionally "want-client-auth" (ask for a client certificate without requiring one). It listens on 127.0.0.1, prints "PORT n", serves one connection (echoing every
 * byte until the client closes, then closing itself) and ends; every wait is bounded.
 * SSLv3 and RC4 are switched back on by the security properties file the test hands to the JVM.
 */
public class JsseEchoServer {
    public static void main(String[] args) throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (FileInputStream in = new FileInputStream(args[0])) {
            store.load(in, args[1].toCharArray());
        }
        KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        kmf.init(store, args[1].toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(kmf.getKeyManagers(), null, null);

        SSLServerSocket listener = (SSLServerSocket) context.getServerSocketFactory()
                .createServerSocket(0, 4, InetAddress.getByName("127.0.0.1"));
        listener.setEnabledProtocols(args[2].split(","));
        listener.setEnabledCipherSuites(new String[] {args[3]});
        listener.setSoTimeout(20000);
        if (args.length > 4 && args[4].equals("want-client-auth")) listener.setWantClientAuth(true);
        System.out.println("PORT " + listener.getLocalPort());
        System.out.flush();

        try (SSLSocket socket = (SSLSocket) listener.accept()) {
            socket.setSoTimeout(20000);
            InputStream in = socket.getInputStream();
            OutputStream out = socket.getOutputStream();
            byte[] buffer = new byte[65536];
            long total = 0;
            int n;
            while ((n = in.read(buffer)) > 0) {
                out.write(buffer, 0, n);
                out.flush();
                total += n;
            }
            System.out.println("SESSION " + socket.getSession().getProtocol() + " "
                    + socket.getSession().getCipherSuite() + " ECHOED " + total);
        } catch (SocketTimeoutException e) {
            System.out.println("TIMEOUT");
        }
        System.out.println("DONE");
        listener.close();
    }
}
