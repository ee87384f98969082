// The crypto core's common templates: algorithm identifiers, public and private key infos, RSA and
// DSA keys and parameters, and the DSA signature. Field indices are given per template.
#pragma once

#include "cryptocore/ber/cc_ber.h"

// SEQUENCE { OID (1, cc_bytes contents), OPTIONAL ANY (2, whole encoding) }
extern const cc_ber_template_entry cc_ber_tmpl_algorithm_identifier[];
// SEQUENCE { SEQUENCE { OID (1), OPTIONAL ANY (2) }, BIT STRING (3, cc_ber_bits) }
extern const cc_ber_template_entry cc_ber_tmpl_subject_public_key_info[];
// SEQUENCE { INTEGER version (1, expected uint16_t), SEQUENCE { OID (2), OPTIONAL ANY (3) },
//            OCTET STRING (4, contents), OPTIONAL [0] IMPLICIT attributes (skipped) }
extern const cc_ber_template_entry cc_ber_tmpl_private_key_info[];
// SEQUENCE { INTEGER n (1), INTEGER e (2) }, unsigned cc_bytes
extern const cc_ber_template_entry cc_ber_tmpl_rsa_public_key[];
// SEQUENCE { INTEGER version (1, uint16_t), INTEGER n, e, d, p, q, dp, dq, qinv (2-9),
//            OPTIONAL SEQUENCE otherPrimeInfos (10, contents) }
extern const cc_ber_template_entry cc_ber_tmpl_rsa_private_key[];
// SEQUENCE { INTEGER prime, exponent, coefficient (1-3) }
extern const cc_ber_template_entry cc_ber_tmpl_other_prime_info[];
// SEQUENCE { INTEGER p, q, g (1-3) }
extern const cc_ber_template_entry cc_ber_tmpl_dss_parms[];
// SEQUENCE { INTEGER bits (1, uint16_t), INTEGER p, q, g (2-4) }
extern const cc_ber_template_entry cc_ber_tmpl_oiw_dsa_parms[];
// INTEGER y (1)
extern const cc_ber_template_entry cc_ber_tmpl_dsa_public_value[];
// SEQUENCE { INTEGER r (1), INTEGER s (2) }: fixed-size buffers when decoding
extern const cc_ber_template_entry cc_ber_tmpl_dsa_signature[];
