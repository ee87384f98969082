// A client of Java's own TLS implementation (JSSE) for the server tests: connects to 127.0.0.1:port
// with one protocol and one suite, sends a line, prints what comes back, and closes.
// Usage: JsseClient <port> <protocol> <suite> <line> [<PKCS#12 file> <password>]
// With a PKCS#12 file the client offers its certificate when the server asks for one.
import java.io.FileInputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.cert.X509Certificate;
import javax.net.ssl.KeyManager;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.TrustManager;
import javax.net.ssl.X509TrustManager;

public class JsseClient {
    public static void main(String[] args) throws Exception {
        // The test server's certificate is made afresh for each run; the test checks the data, not the chain.
        TrustManager[] trustAll = {new X509TrustManager() {
            public void checkClientTrusted(X509Certificate[] chain, String type) {}
            public void checkServerTrusted(X509Certificate[] chain, String type) {}
            public X509Certificate[] getAcceptedIssuers() { return new X509Certificate[0]; }
        }};
        SSLContext context = SSLContext.getInstance("TLS");
        KeyManager[] keys = null;
        if (args.length >= 6) {
            KeyStore store = KeyStore.getInstance("PKCS12");
            try (FileInputStream in = new FileInputStream(args[4])) {
                store.load(in, args[5].toCharArray());
            }
            KeyManagerFactory factory = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
            factory.init(store, args[5].toCharArray());
            keys = factory.getKeyManagers();
        }
        context.init(keys, trustAll, null);
        try (SSLSocket socket = (SSLSocket) context.getSocketFactory().createSocket("127.0.0.1", Integer.parseInt(args[0]))) {
            socket.setSoTimeout(10000);
            socket.setEnabledProtocols(new String[] {args[1]});
            socket.setEnabledCipherSuites(new String[] {args[2]});
            socket.startHandshake();
            System.out.println("HANDSHAKE " + socket.getSession().getProtocol() + " " + socket.getSession().getCipherSuite());
            OutputStream out = socket.getOutputStream();
            out.write((args[3] + "\n").getBytes(StandardCharsets.US_ASCII));
            out.flush();
            InputStream in = socket.getInputStream();
            StringBuilder received = new StringBuilder();
            int c;
            while ((c = in.read()) != -1) {
                received.append((char) c);
                if (c == '\n') break;
            }
            System.out.println("RECEIVED " + received.toString().trim());
        }
        System.out.println("CLOSED");
    }
}
