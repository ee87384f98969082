// libFuzzer target: point multiplication on the prime named curves. The first byte picks the curve
// and the form of the input; the rest is either a scalar for the base point, whose NAF and table
// results must agree, or a scalar and a point of any bytes, which the multiplication must take or
// refuse without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cryptocore/pubkey/cc_ec.h"
#include "tests/cryptocore/pubkey/ec_curve_object.h"

namespace {

constexpr uint32_t prime_ids[] = {4116, 4117, 4118, 4119, 4120, 4121, 4122, 4123, 4124, 4125};

struct curve : ectest::ec_curve_object {
    std::vector<uint8_t> g, table;
    explicit curve(uint32_t id) : ectest::ec_curve_object(id) {
        int built = 0;
        g.assign(params->curve.g.data, params->curve.g.data + params->curve.g.length);  // hybrid form
        table = ec_curve_object::table(base_point(), 0, &built);
        if (status != 0 || built != 0) abort();
    }
};

curve& curve_for(size_t index) {
    static std::vector<std::unique_ptr<curve>> curves(std::size(prime_ids));
    if (!curves[index]) curves[index] = std::make_unique<curve>(prime_ids[index]);
    return *curves[index];
}

}  // namespace

// Every curve's table is built before the fuzzing starts: the table of the largest curve takes
// seconds under the fuzzer's instrumentation, which would count against the time limit of the first
// input that names it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (size_t index = 0; index < std::size(prime_ids); ++index) curve_for(index);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 400) return 0;
    curve& c = curve_for(data[0] % std::size(prime_ids));
    const uint32_t point_length = uint32_t(c.g.size());
    std::vector<uint8_t> out(point_length), again(point_length);
    uint32_t length = 0;
    const std::vector<uint8_t> scalar(data + 1, data + size);
    if (data[0] & 0x80) {
        // A scalar and a point from the input (the point at the end, whatever its length).
        const size_t split = size > point_length ? size - point_length : 1;
        const std::vector<uint8_t> k(data + 1, data + split);
        const std::vector<uint8_t> point(data + split, data + size);
        c.params->multiply(k.data(), uint32_t(k.size()), point.data(), uint32_t(point.size()), c.table.data(),
                           out.data(), &length, point_length, c.params);
        return 0;
    }
    const int naf = c.params->multiply(scalar.data(), uint32_t(scalar.size()), c.g.data(), point_length, nullptr,
                                       out.data(), &length, point_length, c.params);
    const int table = c.params->multiply(scalar.data(), uint32_t(scalar.size()), c.g.data(), point_length,
                                         c.table.data(), again.data(), &length, point_length, c.params);
    if (naf != 0 || table != 0 || out != again) abort();
    return 0;
}
