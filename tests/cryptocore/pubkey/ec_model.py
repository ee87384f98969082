#!/usr/bin/python3
# Plain-integer model of elliptic curves for the curve tests, written from the curve equations:
#   prime field:          y^2 = x^3 + a x + b (mod p), affine double-and-add;
#   characteristic two:   y^2 + x y = x^3 + a x^2 + b over GF(2^m) in polynomial basis.
# Reads curve descriptions on standard input, one per line, as hex fields:
#   <id> <field type> <field> <a> <b> <G encoding> <n> <h> <field bits> <flag>
#
#   ec_model.py check   prints "ok <id>" for every curve whose parameters hold together (field
#                       size, base point on the curve and in its hybrid or uncompressed form, n prime,
#                       n G = O, h n within the Hasse bound), else "bad <id> <reason>".
#   ec_model.py cases   prints point multiplications for the prime curves read and for explicit
#                       curves made here (a = 0, a = 1, a = p - 3 and a general a):
#                       <p> <a> <b> <bits> <n or 0> <id or 0> <scalar> <point> <expected>
#                       the expected values of P-256, P-384 and P-521 from the model and pycryptodome
#                       alike (they must agree), of the rest from the model.
import random
import sys

INF = None


def is_probable_prime(n, rounds=32):
    if n < 2:
        return False
    for q in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % q == 0:
            return n == q
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    rng = random.Random(n)
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


# ---- prime field


def p_add(P, Q, a, p):
    if P is INF:
        return Q
    if Q is INF:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2:
        if (y1 + y2) % p == 0:
            return INF
        lam = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - x1 - x2) % p
    return (x3, (lam * (x1 - x3) - y1) % p)


def p_mul(k, P, a, p):
    R = INF
    for bit in bin(k)[2:] if k > 0 else "":
        R = p_add(R, R, a, p)
        if bit == "1":
            R = p_add(R, P, a, p)
    return R


# ---- GF(2^m), polynomial basis with reduction polynomial f


def g_mul(x, y, f, m):
    r = 0
    while y:
        if y & 1:
            r ^= x
        y >>= 1
        x <<= 1
        if (x >> m) & 1:
            x ^= f
    return r


def g_inv(x, f, m):
    # Extended Euclid over GF(2)[t]: u * x = r (mod f) throughout.
    r0, r1, u0, u1 = f, x, 0, 1
    while r1:
        shift = r0.bit_length() - r1.bit_length()
        if shift < 0:
            r0, r1, u0, u1 = r1, r0, u1, u0
            continue
        r0 ^= r1 << shift
        u0 ^= u1 << shift
        if r0.bit_length() < r1.bit_length():
            r0, r1, u0, u1 = r1, r0, u1, u0
    assert r0 == 1
    return u0


def b_on_curve(P, a, b, f, m):
    x, y = P
    x2 = g_mul(x, x, f, m)
    return g_mul(y, y, f, m) ^ g_mul(x, y, f, m) == g_mul(x2, x, f, m) ^ g_mul(a, x2, f, m) ^ b


def b_add(P, Q, a, f, m):
    if P is INF:
        return Q
    if Q is INF:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2:
        if y2 == x1 ^ y1:  # Q = -P
            return INF
        if x1 == 0:
            return INF
        lam = x1 ^ g_mul(y1, g_inv(x1, f, m), f, m)
        x3 = g_mul(lam, lam, f, m) ^ lam ^ a
        return (x3, g_mul(x1, x1, f, m) ^ g_mul(lam, x3, f, m) ^ x3)
    lam = g_mul(y1 ^ y2, g_inv(x1 ^ x2, f, m), f, m)
    x3 = g_mul(lam, lam, f, m) ^ lam ^ x1 ^ x2 ^ a
    return (x3, g_mul(lam, x1 ^ x3, f, m) ^ x3 ^ y1)


def b_mul(k, P, a, f, m):
    R = INF
    for bit in bin(k)[2:] if k > 0 else "":
        R = b_add(R, R, a, f, m)
        if bit == "1":
            R = b_add(R, P, a, f, m)
    return R


# ---- descriptions


def read_curves():
    curves = []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        c = {"id": int(w[0]), "type": int(w[1]), "field": int(w[2], 16), "a": int(w[3], 16),
             "b": int(w[4], 16), "g": bytes.fromhex(w[5]), "n": int(w[6], 16), "h": int(w[7], 16),
             "bits": int(w[8]), "flag": int(w[9])}
        L = (c["bits"] + 7) // 8
        g = c["g"]
        c["G"] = (int.from_bytes(g[1:1 + L], "big"), int.from_bytes(g[1 + L:], "big"))
        c["L"] = L
        curves.append(c)
    return curves


def check(c):
    n, h, L, bits = c["n"], c["h"], c["L"], c["bits"]
    g = c["g"]
    if len(g) != 1 + 2 * L:
        return "G length"
    if not is_probable_prime(n):
        return "n not prime"
    x, y = c["G"]
    if c["type"] == 0:
        p = c["field"]
        if p.bit_length() != bits or not is_probable_prime(p):
            return "p"
        if not (x < p and y < p and (y * y - x ** 3 - c["a"] * x - c["b"]) % p == 0):
            return "G not on curve"
        if p_mul(n, c["G"], c["a"], p) is not INF:
            return "n G"
        q, ybit = p, y & 1
    elif c["type"] == 2:
        f, m = c["field"], bits
        if f.bit_length() != m + 1 or not f & 1:
            return "polynomial"
        if not b_on_curve(c["G"], c["a"], c["b"], f, m):
            return "G not on curve"
        if b_mul(n, c["G"], c["a"], f, m) is not INF:
            return "n G"
        q, ybit = 1 << m, g_mul(y, g_inv(x, f, m), f, m) & 1
    else:
        return "field type"
    # Hasse: |q + 1 - h n| <= 2 sqrt(q).
    t = q + 1 - h * n
    if t * t > 4 * q:
        return "order outside the Hasse bound"
    # X9.62 curves keep G in the hybrid form, the FIPS ones uncompressed.
    if g[0] != ((6 | ybit) if c["flag"] else 4):
        return "G form %02x" % g[0]
    return None


def encode(P, L):
    if P is INF:
        return "04" + "00" * (2 * L)
    return "04" + P[0].to_bytes(L, "big").hex() + P[1].to_bytes(L, "big").hex()


def scalar_hex(k, L):
    return k.to_bytes(max(L, (k.bit_length() + 7) // 8), "big").hex()


# The curves pycryptodome knows.
PYCRYPTODOME = {4122: "P-256", 4124: "P-384", 4125: "P-521"}


def peer_multiply(name, k, P):
    from Cryptodome.PublicKey import ECC
    R = ECC.EccPoint(P[0], P[1], name) * k
    if R.is_point_at_infinity():
        return INF
    return (int(R.x), int(R.y))


def explicit_curves(rng):
    # A random 192-bit prime field with random points; b follows from the point.
    out = []
    p = 0
    while not is_probable_prime(p) or p % 4 != 3:
        p = rng.getrandbits(192) | (1 << 191) | 3
    for a in (0, 1, p - 3, rng.randrange(2, p - 3)):
        x, y = rng.randrange(p), rng.randrange(p)
        b = (y * y - x ** 3 - a * x) % p
        out.append((p, a, b, 192, (x, y)))
    return out


def cases(curves):
    rng = random.Random(20261216)
    for c in curves:
        if c["type"] != 0:
            continue
        p, a, b, L, n, G = c["field"], c["a"], c["b"], c["L"], c["n"], c["G"]
        name = PYCRYPTODOME.get(c["id"])
        other = p_mul(rng.randrange(2, n), G, a, p)
        scalars = [0, 1, 2, 3, n - 1, n, n + 1] + [rng.randrange(1, n) for _ in range(3)]
        for P in (G, other):
            for k in scalars:
                want = p_mul(k, P, a, p)
                if name:
                    peer = peer_multiply(name, k, P) if k else INF
                    assert peer == want, (name, k)
                print("%x %x %x %d %x %d %s %s %s" % (p, a, b, c["bits"], n, c["id"], scalar_hex(k, L),
                                                   encode(P, L), encode(want, L)))
    for p, a, b, bits, P in explicit_curves(rng):
        L = (bits + 7) // 8
        for k in [1, 2, 3, rng.getrandbits(bits), rng.getrandbits(bits), rng.getrandbits(64)]:
            print("%x %x %x %d 0 0 %s %s %s" % (p, a, b, bits, scalar_hex(k, L), encode(P, L),
                                                encode(p_mul(k, P, a, p), L)))


def main():
    curves = read_curves()
    if sys.argv[1] == "check":
        for c in curves:
            reason = check(c)
            print("ok %d" % c["id"] if reason is None else "bad %d %s" % (c["id"], reason.replace(" ", "_")))
    else:
        cases(curves)


main()
