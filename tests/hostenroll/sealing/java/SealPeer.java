// An independent peer of the sealing format: RC5 from Bouncy Castle, SHA-1 and HMAC-SHA-1 from the
// Java runtime. Reads one request per line from standard input, prints one answer per line; every
// value is hex.
//
//   suffixes CIPHER MAC           the two 8-byte key-derivation suffixes (answer "ok")
//   rc5 ROUNDS KEY IV DATA        RC5-32 CBC of whole blocks
//   seal TAG KEY IV DATA          the sealed frame
//   unseal TAG KEY FRAME          the data, or "refused"
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.security.MessageDigest;
import java.util.Arrays;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;
import org.bouncycastle.crypto.engines.RC532Engine;
import org.bouncycastle.crypto.params.RC5Parameters;
import org.bouncycastle.util.encoders.Hex;

public class SealPeer {
    static byte[] cipherSuffix, macSuffix;

    static RC532Engine engine(byte[] key, int rounds) {
        RC532Engine e = new RC532Engine();
        e.init(true, new RC5Parameters(key, rounds));
        return e;
    }

    static void xor(byte[] b, int off, byte[] with, int n) {
        for (int i = 0; i < n; ++i) b[off + i] ^= with[i];
    }

    // CBC from iv over b[off, off + len); a tail of 1-7 bytes is XORed with the encryption of the
    // last ciphertext block.
    static void cbcEncipher(RC532Engine e, byte[] iv, byte[] b, int off, int len) {
        byte[] chain = iv.clone();
        int full = len / 8 * 8;
        for (int o = off; o < off + full; o += 8) {
            xor(b, o, chain, 8);
            e.processBlock(b, o, b, o);
            System.arraycopy(b, o, chain, 0, 8);
        }
        if (full < len) {
            e.processBlock(chain, 0, chain, 0);
            xor(b, off + full, chain, len - full);
        }
    }

    static void cbcDecipher(RC532Engine enc, RC532Engine dec, byte[] iv, byte[] b, int off, int len) {
        byte[] chain = iv.clone();
        int full = len / 8 * 8;
        for (int o = off; o < off + full; o += 8) {
            byte[] c = Arrays.copyOfRange(b, o, o + 8);
            dec.processBlock(b, o, b, o);
            xor(b, o, chain, 8);
            chain = c;
        }
        if (full < len) {
            enc.processBlock(chain, 0, chain, 0);
            xor(b, off + full, chain, len - full);
        }
    }

    static byte[] derive(byte[] key, byte[] suffix) throws Exception {
        MessageDigest sha1 = MessageDigest.getInstance("SHA-1");
        sha1.update(key, 0, Math.min(key.length, 16));
        sha1.update(suffix);
        return Arrays.copyOf(sha1.digest(), 16);
    }

    static byte[] mac(byte[] key, byte[] frame, int len) throws Exception {
        Mac m = Mac.getInstance("HmacSHA1");
        m.init(new SecretKeySpec(derive(key, macSuffix), "HmacSHA1"));
        m.update(frame, 0, len);
        return Arrays.copyOf(m.doFinal(), 10);
    }

    static byte[] seal(int tag, byte[] key, byte[] iv, byte[] data) throws Exception {
        int n = data.length, p = 8 - (16 + n) % 8, padded = 16 + n + p, total = padded + 10;
        byte[] f = new byte[total];
        f[0] = (byte) tag;
        System.arraycopy(iv, 0, f, 8, 8);
        System.arraycopy(data, 0, f, 16, n);
        Arrays.fill(f, 16 + n, padded, (byte) p);
        cbcEncipher(engine(derive(key, cipherSuffix), 16), iv, f, 4, padded - 4);
        f[4] = (byte) (total >>> 24); f[5] = (byte) (total >>> 16); f[6] = (byte) (total >>> 8); f[7] = (byte) total;
        System.arraycopy(mac(key, f, padded), 0, f, padded, 10);
        return f;
    }

    static byte[] unseal(int tag, byte[] key, byte[] f) throws Exception {
        if (f.length < 8 || f[0] != (byte) tag) return null;
        long total = ((f[4] & 0xffL) << 24) | ((f[5] & 0xff) << 16) | ((f[6] & 0xff) << 8) | (f[7] & 0xff);
        if (total > f.length || total < 34 || (total - 10) % 8 != 0) return null;
        int padded = (int) total - 10;
        if (!MessageDigest.isEqual(mac(key, f, padded), Arrays.copyOfRange(f, padded, padded + 10))) return null;
        byte[] k = derive(key, cipherSuffix);
        RC532Engine dec = new RC532Engine();
        dec.init(false, new RC5Parameters(k, 16));
        cbcDecipher(engine(k, 16), dec, Arrays.copyOfRange(f, 8, 16), f, 4, padded - 4);
        int p = f[padded - 1];
        if (p < 1 || p > 8) return null;
        for (int i = 1; i <= p; ++i) if (f[padded - i] != p) return null;
        return Arrays.copyOfRange(f, 16, padded - p);
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null;) {
            String[] w = line.split(" ", -1);
            switch (w[0]) {
                case "suffixes":
                    cipherSuffix = Hex.decode(w[1]);
                    macSuffix = Hex.decode(w[2]);
                    System.out.println("ok");
                    break;
                case "rc5": {
                    byte[] data = Hex.decode(w[4]);
                    cbcEncipher(engine(Hex.decode(w[2]), Integer.parseInt(w[1])), Hex.decode(w[3]), data, 0, data.length);
                    System.out.println(Hex.toHexString(data));
                    break;
                }
                case "seal":
                    System.out.println(Hex.toHexString(
                        seal(Integer.parseInt(w[1]), Hex.decode(w[2]), Hex.decode(w[3]), Hex.decode(w[4]))));
                    break;
                case "unseal": {
                    byte[] data = unseal(Integer.parseInt(w[1]), Hex.decode(w[2]), Hex.decode(w[3]));
                    System.out.println(data == null ? "refused" : Hex.toHexString(data));
                    break;
                }
                default:
                    System.out.println("unknown request");
            }
        }
    }
}
