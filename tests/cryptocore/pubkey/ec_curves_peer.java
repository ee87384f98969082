// Bouncy Castle's named curves for the curve tests: reads curve names, one a line, and prints for
// each "<name> <field> <a> <b> <gx> <gy> <n> <h>" in hex, the field being p or the reduction
// polynomial; "<name> none" for a curve Bouncy Castle does not hold.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.math.BigInteger;
import org.bouncycastle.asn1.sec.SECNamedCurves;
import org.bouncycastle.asn1.x9.X962NamedCurves;
import org.bouncycastle.asn1.x9.X9ECParameters;
import org.bouncycastle.math.ec.ECCurve;
import org.bouncycastle.math.ec.ECPoint;

public class EcCurvesPeer {
    static String h(BigInteger v) { return v.toString(16); }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String name; (name = in.readLine()) != null;) {
            name = name.trim();
            if (name.isEmpty()) continue;
            X9ECParameters p = X962NamedCurves.getByName(name);
            if (p == null) p = SECNamedCurves.getByName(name);
            if (p == null) {
                System.out.println(name + " none");
                continue;
            }
            ECCurve c = p.getCurve();
            ECPoint g = p.getG().normalize();
            BigInteger field;
            if (c instanceof ECCurve.F2m) {
                ECCurve.F2m f = (ECCurve.F2m) c;
                field = BigInteger.ONE.shiftLeft(f.getM()).setBit(0).setBit(f.getK1());
                if (f.getK2() != 0) field = field.setBit(f.getK2()).setBit(f.getK3());
            } else {
                field = c.getField().getCharacteristic();
            }
            System.out.println(name + " " + h(field) + " " + h(c.getA().toBigInteger()) + " " + h(c.getB().toBigInteger())
                               + " " + h(g.getAffineXCoord().toBigInteger()) + " " + h(g.getAffineYCoord().toBigInteger())
                               + " " + h(p.getN()) + " " + h(p.getH()));
        }
    }
}
