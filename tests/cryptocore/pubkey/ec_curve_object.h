// An algorithm object holding curve parameters, for the curve tests, the fuzz target and the
// benchmark: a named curve or explicit parameters (copied by the add), the stored parameter record,
// the base point in the uncompressed form and tables built for a point.
#pragma once

#include <cstdint>
#include <vector>

#include "cryptocore/core/cc_objects.h"
#include "cryptocore/pubkey/cc_ec.h"

namespace ectest {

struct ec_curve_object {
    cc_algorithm* object = nullptr;
    const cc_ec_params* params = nullptr;
    int status = 0;  // of the create and the add

    explicit ec_curve_object(uint32_t id) {
        const cc_ec_curve_name name{0, id};
        add(&name);
    }
    explicit ec_curve_object(const cc_ec_curve& curve) { add(&curve); }
    ~ec_curve_object() { cc_algorithm_destroy(&object); }
    ec_curve_object(const ec_curve_object&) = delete;
    ec_curve_object& operator=(const ec_curve_object&) = delete;

    uint32_t L() const { return (params->curve.field_bits + 7) / 8; }

    // The curve's base point with the first byte 0x04.
    std::vector<uint8_t> base_point() const {
        std::vector<uint8_t> g(params->curve.g.data, params->curve.g.data + params->curve.g.length);
        if (!g.empty()) g[0] = 0x04;
        return g;
    }

    // The table of the point for the window code (0: the default); *build_status gets the builder's code.
    std::vector<uint8_t> table(const std::vector<uint8_t>& point, uint32_t window_code = 0,
                               int* build_status = nullptr) const {
        std::vector<uint8_t> t(cc_ec_table_size(window_code, params));
        uint32_t length = 0;
        const int s = cc_ec_table_build(point.data(), uint32_t(point.size()), window_code, t.data(),
                                        uint32_t(t.size()), &length, params);
        if (build_status) *build_status = s;
        if (s == 0) t.resize(length);
        return t;
    }

private:
    void add(const void* info) {
        status = cc_algorithm_create(&object);
        if (status == 0) status = cc_set_info_core(object, &cc_alginfo_ec_params, info);
        void* found = nullptr;
        if (status == 0) status = cc_info_find(object, &found, &cc_alginfo_ec_params);
        params = static_cast<const cc_ec_params*>(found);
    }
};

}  // namespace ectest
