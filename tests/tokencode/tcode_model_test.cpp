// The classic algorithm, the credential mixer and the engine's cache against the Python reference
// model in model/ (written independently of the engine; see model/README.md for its
// filter protocol). Random seeds, serials, dates, digits, intervals and slot sequences.
//
// Where the two readings part on purpose, the test says so and checks the engine's reading with
// the model's own hash instead:
// - times past 2038: the model stops at signed 32-bit times, the engine works in 64 bits;
// - intervals that are not a whole number of 30-second periods: the model refuses every slot, the
//   engine gives the code of the run that holds the slot and refuses the slots no run holds;
// - neighbours whose own time lies before 1970: the model caches their code, the engine does not
//   (a fresh context cannot compute it), so the slot sequences here stay within 1970-2038.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cryptocore/tokencode/tcode.h"
#include "cryptocore/tokencode/tcode_classic.h"
#include "tests/tokencode/run_python.h"

namespace {

using json = nlohmann::json;
using tokencode_test::run_python;
using tokencode_test::test_file;

// Collects requests, runs the model over all of them at once and hands back the replies by id.
class Model {
public:
    // The id is the request's position in the list. run() puts each reply at that same index, so
    // callers keep the id and look up replies[id] later. Nothing removes a request, so an id stays
    // valid for the life of the object.
    int add(json request) {
        const int id = int(requests_.size());
        request["id"] = id;
        requests_.push_back(std::move(request));
        return id;
    }

    // Writes one JSON object per line to a temporary file, gives its path to the Python script and
    // parses the output line by line. The checks are EXPECT rather than ASSERT because ASSERT can
    // only be used in functions returning void. If the temporary file cannot be made, the result
    // is empty.
    std::vector<json> run() {
        char path[] = "/tmp/tcode_model_requests_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {};
        // Only the unique name is needed from mkstemp; the stream below opens the file again by
        // path.
        close(fd);
        {
            // The inner block destroys the stream, which flushes and closes the file before Python
            // reads it.
            std::ofstream out(path);
            for (const auto& r : requests_) out << r.dump() << '\n';
        }
        const std::string output = run_python(test_file("model/tcode_model.py"), "", path);
        unlink(path);
        // Every entry starts as JSON null and a reply replaces it, so an entry still null after
        // the loop marks a request that got no answer. Replies may come in any order.
        std::vector<json> replies(requests_.size());
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            json reply = json::parse(line);
            EXPECT_TRUE(reply.value("ok", false)) << line;
            // A reply without an id gets -1, which the range check below drops instead of using it
            // as an index.
            const int id = reply.value("id", -1);
            if (id >= 0 && size_t(id) < replies.size()) replies[size_t(id)] = std::move(reply);
        }
        for (size_t i = 0; i < replies.size(); ++i) EXPECT_FALSE(replies[i].is_null()) << "no reply to " << i;
        return replies;
    }

private:
    std::vector<json> requests_;
};

// Lower-case hex, high nibble first, two digits for each byte, so 0x0a gives "0a". The case
// matters because the results are compared as strings with the model's.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string nibble_text(const uint8_t block[8]) {
    // Sixteen nibbles from eight bytes, and one more char for the terminator that the conversion
    // to std::string relies on.
    char text[17];
    tcode_nibbles_to_text(text, block, 0, 16);
    return text;
}

// Seconds from which every slot time of the sequences below stays within 1970 to 2038.
constexpr int64_t earliest_start = 420000000;   // 1983: periods before 1986 included
constexpr int64_t latest_start = 1700000000;
// With the bounds above, slot times run from 420000000 - 400000000 = 20000000 to 1700000000 +
// 400000000 = 2100000000. That leaves room above 0 and below 2147483647 for the neighbouring slots
// that a read may also cache. Raising one of the three constants means checking both sums again.
constexpr int64_t widest_offset = 400000000;    // |slot × interval| at most this

// One token's inputs, held once so that make_context and context_fields give the engine and the
// model the same values.
struct TokenSetup {
    std::vector<uint8_t> seed;
    int32_t seed_bits;
    std::string serial;
    int32_t digits;
    int32_t interval;
    std::string pin;
    int32_t pin_enabled;
    int64_t start;
};

// Each test builds its own generator from a fixed number, so its cases repeat from run to run with
// the same standard library. Adding, removing or reordering a draw changes all the later cases of
// that test.
class Random {
public:
    explicit Random(uint32_t seed) : rng_(seed) {}
    // Both ends are included, and low must not exceed high.
    int64_t between(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng_); }
    uint64_t word() { return rng_(); }
    // The length runs from 0 to max_length, so empty strings come up too. The alphabet must not be
    // empty, or the draw below would get the range 0 to -1.
    std::string text(const char* alphabet, size_t max_length) {
        std::string s(size_t(between(0, int64_t(max_length))), ' ');
        for (char& c : s) c = alphabet[between(0, int64_t(std::strlen(alphabet)) - 1)];
        return s;
    }
    int32_t whole_period_interval() {
        static const int32_t common[] = {30, 60, 90, 120, 180, 300, 600, 3600, 86400};
        // Two draws in three take a common interval. The third takes a multiple of 30 from 30 to
        // 86400, so the result is a whole number of periods in either case.
        return between(0, 2) ? common[between(0, 8)] : int32_t(30 * between(1, 2880));
    }
    TokenSetup token() {
        TokenSetup s;
        s.seed_bits = int32_t(between(0, 1) ? 128 : between(64, 128));
        // Bits beyond the last whole byte get no storage: 100 bits give 12 bytes. With at least 64
        // bits there are at least 8 bytes, which the last test needs when it copies its key from
        // the seed.
        s.seed.resize(size_t(s.seed_bits / 8));
        for (auto& b : s.seed) b = uint8_t(word());
        s.serial = text("0123456789ABCDEFabcdefXYZ", 12);
        s.digits = int32_t(between(4, 8));
        s.interval = whole_period_interval();
        s.pin = text("0123456789", 8);
        s.pin_enabled = int32_t(between(0, 1));
        s.start = between(earliest_start, latest_start);
        return s;
    }
    // A quarter of the draws stay within 5 slots and a quarter within 300, so that reads in a
    // sequence can land in an already cached window. The other half, cases 2 and 3, range as far
    // as widest_offset allows. The interval must not be zero.
    int32_t slot(int32_t interval) {
        // At 30 seconds this is 13333333 slots, at 86400 seconds 4629. The fixed 300 above is
        // within bounds as well, since 300 × 86400 is 25920000 seconds.
        const int64_t far = widest_offset / interval;
        switch (between(0, 3)) {
            case 0: return int32_t(between(-5, 5));
            case 1: return int32_t(between(-300, 300));
            default: return int32_t(between(-far, far));
        }
    }

private:
    std::mt19937_64 rng_;
};

// The model's context fields; a start past its 32-bit times goes as calendar fields.
json context_fields(const TokenSetup& s) {
    json start = {{"time", s.start}};
    if (s.start > INT32_MAX) {
        date_record d{};
        // The same conversion as in make_context, so both sides start from identical calendar
        // fields.
        date_from_time(&d, s.start);
        start = {{"year", d.year}, {"month", d.month}, {"day", d.day},
                 {"hour", d.hour}, {"minute", d.minute}, {"second", d.second}};
    }
    return {{"seed", hex(s.seed.data(), s.seed.size())}, {"seed_bits", s.seed_bits}, {"serial", s.serial},
            {"digits", s.digits},  {"interval", s.interval}, {"pin", s.pin},
            {"pin_enabled", s.pin_enabled}, {"start_date", start}};
}

// A fresh context's read of one slot, as a model request.
json get_code_request(const TokenSetup& s, int32_t slot) {
    json request = context_fields(s);
    request["op"] = "tcode_get_code";
    request["slot"] = slot;
    return request;
}

testing::Message describe(const TokenSetup& s, int32_t slot) {
    return testing::Message() << "start " << s.start << ", " << s.digits << " digits, " << s.interval << " s, slot "
                              << slot;
}

// The statuses of the setters are dropped here, so a refused value shows up only later, as a
// mismatch with the model. The caller owns the context.
std::unique_ptr<tcode_context> make_context(const TokenSetup& s) {
    auto c = std::make_unique<tcode_context>();
    tcode_init(c.get());
    tcode_set_seed(c.get(), s.seed.data(), s.seed_bits);
    tcode_set_serial(c.get(), s.serial.c_str());
    tcode_set_digits(c.get(), s.digits);
    tcode_set_interval(c.get(), s.interval);
    tcode_set_pin(c.get(), s.pin.c_str());
    tcode_set_pin_enabled(c.get(), s.pin_enabled);
    date_record start{};
    date_from_time(&start, s.start);
    tcode_set_start_date(c.get(), &start);
    return c;
}

// Reads a slot and returns what the call gave together with the cache it left behind, in a form
// that compares directly with the model's reply.
json read_code(tcode_context* c, int32_t slot) {
    // Cache index and slot differ by window_base - tcode_cache_half: with a window base of 0, slot
    // 0 sits at index tcode_cache_half. The sum is done in 64 bits so that extreme slots cannot
    // overflow.
    const int64_t index = int64_t(slot) + tcode_cache_half - c->window_base;
    // Must be worked out before the call, because the call itself may fill the entry or move the
    // window. The range checks come before the array access and guard it.
    const bool hit = c->code_count > 0 && index >= 0 && index < tcode_cache_slots && c->code_cache[index][0] != '\0';
    char out[tcode_code_size];
    const int status = tcode_get_code(c, out, slot);
    json r = {{"status", status}, {"hit", hit}, {"code_count", c->code_count}, {"window_base", c->window_base}};
    // The buffer starts uninitialised, so it is read only after success; a failure gives null.
    r["code"] = status == tcode_ok ? json(std::string(out)) : json(nullptr);
    json cache = json::array();
    for (int i = 0; i < tcode_cache_slots; ++i)
        if (c->code_cache[i][0] != '\0') cache.push_back({int64_t(i) - tcode_cache_half + c->window_base, c->code_cache[i]});
    r["cache"] = cache;
    return r;
}

// --- the mixing function, two forms ------------------------------------------------------------

TEST(TcodeModel, ClassicHashAndCredentialMixerAgree) {
    Random rnd(1);
    Model model;
    // Block and key are kept as integers and stored big-endian where bytes are needed, so the key
    // 0x0123456789abcdef goes to the model as the text "0123456789abcdef". The three ids belong to
    // the three requests made for each case.
    struct Case {
        uint64_t block, key;
        int64_t periods;
        int rounds, hex_flag, hash_id, mix_id, word_id;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 400; ++i) {
        Case c{};
        // The first three keys are fixed: all zeros, all ones and a counting pattern. The rest are
        // random.
        c.key = i < 3 ? uint64_t(i == 0 ? 0 : i == 1 ? ~0ull : 0x0123456789abcdefull) : rnd.word();
        // Cutting the word to 32 signed bits gives negative period counts as well.
        c.periods = int32_t(rnd.word());
        // One case in ten tries a round count from 0 to 8; the others use the four rounds of the
        // credential form.
        c.rounds = i % 10 == 0 ? int(rnd.between(0, 8)) : 4;
        c.hex_flag = int(rnd.between(0, 1));
        c.block = rnd.word();
        uint8_t key[8];
        base::store_be64(key, c.key);
        c.hash_id = model.add({{"op", "tcode_classic_hash"}, {"period_count", c.periods}, {"key", hex(key, 8)},
                               {"rounds", c.rounds}, {"hex_flag", c.hex_flag}});
        uint8_t block[8];
        base::store_be64(block, c.block);
        c.mix_id = model.add({{"op", "CredMixBlock"}, {"block", hex(block, 8)}, {"key", hex(key, 8)}, {"flag", c.hex_flag}});
        // Only the low 32 bits of the block are sent; the check at the end of the loop cuts the
        // same value the same way.
        c.word_id = model.add({{"op", "CredWordToBlock"}, {"word", uint32_t(c.block)}});
        cases.push_back(c);
    }
    const auto replies = model.run();
    // run() returns an empty list when it cannot make its file, so this stops the test before the
    // lookups by id.
    ASSERT_EQ(replies.size(), cases.size() * 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " block " << c.block << std::dec
                                        << " periods " << c.periods << " rounds " << c.rounds);
        // The token algorithm's form: the time block of the period count, mixed.
        uint8_t block[8], key[8];
        base::store_be64(block, tcode_classic_time_block(c.periods));
        base::store_be64(key, c.key);
        tcode_classic_mix(block, key, c.rounds, c.hex_flag);
        EXPECT_EQ(nibble_text(block), replies[size_t(c.hash_id)]["data"]);
        EXPECT_EQ(hex(key, 8), replies[size_t(c.hash_id)]["working_key"]);
        // With four rounds, the single-call hash must equal building the time block and mixing it
        // by hand, as was just done.
        if (c.rounds == 4) {
            uint8_t hashed[8];
            // The mix above changed the key in place, so it has to be loaded again before the next
            // use.
            base::store_be64(key, c.key);
            tcode_classic_hash(hashed, c.periods, key, 4, c.hex_flag);
            EXPECT_EQ(std::memcmp(hashed, block, 8), 0);
        }
        // The credential's form: any block, four rounds, its key changed in place.
        base::store_be64(block, c.block);
        base::store_be64(key, c.key);
        tcode_classic_mix(block, key, 4, c.hex_flag);
        EXPECT_EQ(hex(block, 8), replies[size_t(c.mix_id)]["block"]);
        EXPECT_EQ(hex(key, 8), replies[size_t(c.mix_id)]["key"]);
        uint8_t word_block[8];
        base::store_be64(word_block, tcode_classic_time_block(int64_t(uint32_t(c.block))));
        EXPECT_EQ(hex(word_block, 8), replies[size_t(c.word_id)]["block"]);
    }
}

TEST(TcodeModel, StandAloneCodesAgree) {
    Random rnd(2);
    Model model;
    struct Case {
        int64_t time;
        int digits, interval, hex_flag, id;
        uint8_t key[8];
    };
    std::vector<Case> cases;
    for (int i = 0; i < 400; ++i) {
        Case c{};
        c.time = int32_t(rnd.word());  // negative times too: periods are rounded down
        // One digit count beyond each end of the 4 to 8 that Random::token draws, so the limits
        // are compared too.
        c.digits = int(rnd.between(3, 9));
        // Every eighth case draws from -5 to 40, which takes in zero and negative intervals. The
        // rest are mostly not multiples of 30, unlike the intervals used in the context tests.
        c.interval = i % 8 == 0 ? int(rnd.between(-5, 40)) : int(rnd.between(1, 2900));
        c.hex_flag = int(rnd.between(0, 1));
        base::store_be64(c.key, rnd.word());
        c.id = model.add({{"op", "tcode_classic_code_at"}, {"time", c.time}, {"key", hex(c.key, 8)},
                          {"digits", c.digits}, {"interval", c.interval}, {"hex_flag", c.hex_flag}});
        cases.push_back(c);
    }
    const auto replies = model.run();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << ", " << c.digits << " digits, " << c.interval << " s");
        char text[9] = {};
        const int status = tcode_classic_code_at(text, c.time, c.key, c.digits, c.interval, c.hex_flag);
        const json& reply = replies[size_t(c.id)];
        EXPECT_EQ(status, reply["status"]);
        // After a failure only the status is compared, not the buffer.
        if (status == 0) {
            EXPECT_EQ(std::string(text), reply["code"]);
        }
    }
}

// --- the engine ---------------------------------------------------------------------------------

TEST(TcodeModel, FreshContextCodesAgree) {
    Random rnd(3);
    Model model;
    struct Case {
        TokenSetup setup;
        int32_t slot;
        int id;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 600; ++i) {
        Case c{rnd.token(), 0, 0};
        c.slot = rnd.slot(c.setup.interval);
        c.id = model.add(get_code_request(c.setup, c.slot));
        cases.push_back(c);
    }
    const auto replies = model.run();
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.setup, c.slot));
        // A new context for each case, so no earlier read can supply the code from its cache.
        auto context = make_context(c.setup);
        const json mine = read_code(context.get(), c.slot);
        const json& reply = replies[size_t(c.id)];
        EXPECT_EQ(mine["status"], reply["status"]);
        EXPECT_EQ(mine["code"], reply["code"]);
        EXPECT_FALSE(reply["hit"].get<bool>());
        // A fresh context holds exactly the codes the call stored.
        std::vector<int64_t> cached;
        for (const auto& entry : mine["cache"]) cached.push_back(entry[0]);
        std::vector<int64_t> stored = reply["stored"];
        // read_code lists slots in ascending order, so the model's list is sorted to match. This
        // also checks the neighbours that the engine stored beside the requested slot.
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(cached, stored);
    }
}

// Drives one engine context and one model context through the same 30 random steps and compares
// them after each step, then compares the final state. A setter that cleared too much or too
// little of the cache would show in the next read's hit flag, window or entries.
TEST(TcodeModel, SequencesOfReadsAndSettersAgree) {
    Random rnd(4);
    Model model;
    // One step for the engine's side; the model's copy goes into the JSON list beside it. Only the
    // fields its kind needs are filled: value for numbers, text for pin and serial, bytes for the
    // seed.
    struct Step {
        enum Kind { read, digits, interval, pin, pin_enabled, start, seed, serial, clear, init } kind;
        int64_t value = 0;
        std::string text;
        std::vector<uint8_t> bytes;
        Step(Kind k, int64_t v = 0, std::string t = {}) : kind(k), value(v), text(std::move(t)) {}
    };
    struct Case {
        TokenSetup setup;
        std::vector<Step> steps;
        int id, fresh_first_id;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 40; ++i) {
        Case c{rnd.token(), {}, 0, 0};
        json steps = json::array();
        // Follows the last interval the setter should have accepted, because the range of the
        // slots drawn below depends on it.
        int32_t interval = c.setup.interval;
        for (int k = 0; k < 30; ++k) {
            Step s(Step::read);
            // Out of 100: 75 reads, 4 each for digits and interval, 3 each for pin, pin switch and
            // start date, and 2 each for seed, serial, clearing and init. Reads dominate so that
            // the cache fills between changes.
            const int64_t pick = rnd.between(0, 99);
            if (pick < 75) {
                s.value = rnd.slot(interval);
                steps.push_back({{"tcode_get_code", s.value}});
            } else if (pick < 79) {
                s = Step(Step::digits, rnd.between(3, 9));
                steps.push_back({{"tcode_set_digits", s.value}});
            } else if (pick < 83) {
                s = Step(Step::interval, rnd.whole_period_interval());
                if (rnd.between(0, 3) == 0) s.value = rnd.between(0, 2) * 86400;  // out of range: refused
                // Of the values 0, 86400 and 172800 drawn above, only 86400 lies in this range and
                // is kept; for the other two the tracked interval stays as it was.
                if (s.value >= 10 && s.value <= 86400) interval = int32_t(s.value);
                steps.push_back({{"tcode_set_interval", s.value}});
            } else if (pick < 86) {
                // Up to nine digits, one more than the pins of Random::token.
                s = Step(Step::pin, 0, rnd.text("0123456789", 9));
                steps.push_back({{"tcode_set_pin", s.text}});
            } else if (pick < 89) {
                s = Step(Step::pin_enabled, rnd.between(0, 1));
                steps.push_back({{"tcode_set_pin_enabled", s.value}});
            } else if (pick < 92) {
                s = Step(Step::start, rnd.between(earliest_start, latest_start));
                steps.push_back({{"tcode_set_start_date", {{"time", s.value}}}});
            } else if (pick < 94) {
                s = Step(Step::seed, rnd.between(60, 130));
                // Sixteen random bytes are drawn whatever the bit count and then cut to whole
                // bytes, so 60 bits keep 7 bytes and 130 bits keep all 16. The number of draws
                // therefore does not depend on the length.
                s.bytes.resize(16);
                for (auto& b : s.bytes) b = uint8_t(rnd.word());
                s.bytes.resize(size_t(std::max<int64_t>(s.value, 0) / 8));
                steps.push_back({{"tcode_set_seed", {{"seed", hex(s.bytes.data(), s.bytes.size())}, {"seed_bits", s.value}}}});
            } else if (pick < 96) {
                s = Step(Step::serial, 0, rnd.text("0123456789ABCDEFG", 11));
                steps.push_back({{"tcode_set_serial", s.text}});
            } else if (pick < 98) {
                s = Step(Step::clear);
                steps.push_back({{"tcode_clear_cache", nullptr}});
            } else {
                s = Step(Step::init);
                steps.push_back({{"tcode_init", nullptr}});
            }
            c.steps.push_back(s);
        }
        json request = context_fields(c.setup);
        request["op"] = "tcode_context";
        request["steps"] = steps;
        request["show_cache"] = true;
        c.id = model.add(request);
        cases.push_back(c);
    }
    const auto replies = model.run();
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const json& reply = replies[size_t(c.id)];
        // This context lives through the whole sequence, so each step meets the cache and settings
        // left by the steps before it.
        auto context = make_context(c.setup);
        ASSERT_EQ(reply["steps"].size(), c.steps.size());
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "sequence " << n << ", step " << k);
            const Step& s = c.steps[k];
            const json& theirs = reply["steps"][k];
            tcode_context* ctx = context.get();
            int status = tcode_ok;
            switch (s.kind) {
                case Step::read: {
                    const json mine = read_code(ctx, int32_t(s.value));
                    EXPECT_EQ(mine["status"], theirs["status"]);
                    EXPECT_EQ(mine["code"], theirs["code"]);
                    EXPECT_EQ(mine["hit"], theirs["hit"]);
                    EXPECT_EQ(mine["code_count"], theirs["code_count"]);
                    EXPECT_EQ(mine["window_base"], theirs["window_base"]);
                    EXPECT_EQ(mine["cache"], theirs["cache"]);
                    // Goes on to the next step of the loop, past the status check after the
                    // switch, since a read has already compared its own status.
                    continue;
                }
                case Step::digits: status = tcode_set_digits(ctx, int32_t(s.value)); break;
                case Step::interval: status = tcode_set_interval(ctx, int32_t(s.value)); break;
                case Step::pin: status = tcode_set_pin(ctx, s.text.c_str()); break;
                case Step::pin_enabled: status = tcode_set_pin_enabled(ctx, int32_t(s.value)); break;
                case Step::start: {
                    date_record d{};
                    date_from_time(&d, s.value);
                    status = tcode_set_start_date(ctx, &d);
                    break;
                }
                case Step::seed: status = tcode_set_seed(ctx, s.bytes.data(), int32_t(s.value)); break;
                case Step::serial: status = tcode_set_serial(ctx, s.text.c_str()); break;
                // Clearing returns no status, so the initial tcode_ok is what gets compared with
                // the model's.
                case Step::clear: tcode_clear_cache(ctx); break;
                case Step::init: status = tcode_init(ctx); break;
            }
            EXPECT_EQ(status, theirs["status"]);
        }
        // The seed bytes, pin and start date are not compared here; differences in them can show
        // only through the codes read above.
        const json& state = reply["state"];
        EXPECT_EQ(context->seed_bits, state["seed_bits"]);
        EXPECT_EQ(std::string(context->serial), state["serial"]);
        EXPECT_EQ(hex(context->packed_serial, 4), state["packed_serial"]);
        EXPECT_EQ(context->digits, state["digits"]);
        EXPECT_EQ(context->interval, state["interval"]);
        EXPECT_EQ(context->pin_enabled, state["pin_enabled"]);
        EXPECT_EQ(context->code_count, state["code_count"]);
        EXPECT_EQ(context->window_base, state["window_base"]);
    }
}

// The engine answers 16 reads from one context per token, while the model answers each from a
// fresh one. A code must therefore not depend on which slots were read before it or on whether it
// came from the cache.
TEST(TcodeModel, ReadsInAnyOrderGiveTheModelsFreshCodes) {
    Random rnd(5);
    Model model;
    struct Read {
        int32_t slot;
        std::string code;
        int status, id;
    };
    std::vector<Read> reads;
    for (int i = 0; i < 25; ++i) {
        const TokenSetup setup = rnd.token();
        auto context = make_context(setup);
        for (int k = 0; k < 16; ++k) {
            Read r{rnd.slot(setup.interval), "", 0, 0};
            char out[tcode_code_size];
            r.status = tcode_get_code(context.get(), out, r.slot);
            if (r.status == tcode_ok) r.code = out;
            r.id = model.add(get_code_request(setup, r.slot));
            reads.push_back(r);
        }
    }
    const auto replies = model.run();
    for (const auto& r : reads) {
        const json& reply = replies[size_t(r.id)];
        EXPECT_EQ(r.status, reply["status"]) << "slot " << r.slot;
        if (r.status == tcode_ok) {
            EXPECT_EQ(r.code, reply["code"]) << "slot " << r.slot;
        }
    }
}

// --- where the readings part: the engine's reading, checked with the model's hash ---------------

// Where the engine cuts a slot's code: the run's first period and the first nibble of the code.
struct RunRequest {
    int64_t first_period;
    int first_nibble;
    int id;
};

TEST(TcodeModel, BeyondTheModelsRangeTheEngineCutsTheModelsRuns) {
    Random rnd(6);
    Model model;
    struct Case {
        TokenSetup setup;
        int32_t slot;
        int status;
        std::string code;
        RunRequest run;
        int refused_id;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 300; ++i) {
        Case c{rnd.token(), 0, 0, "", {}, 0};
        // Even cases start past 2038 with whole-period intervals; odd cases keep an ordinary start
        // and get an interval that is not a multiple of 30. Each case thus has one reason for the
        // model to refuse.
        const bool past_2038 = i % 2 == 0;
        if (past_2038) {
            c.setup.start = rnd.between(int64_t(1) << 31, 32503680000);  // up to the year 3000
        } else {
            c.setup.interval = int32_t(rnd.between(30, 3000));
            // A multiple of 30 is moved up by one second, so 30 becomes 31 and 3000 becomes 3001.
            if (c.setup.interval % 30 == 0) ++c.setup.interval;
        }
        // With the pin off, the code can be compared directly with the nibbles of the hash.
        c.setup.pin_enabled = 0;
        c.slot = int32_t(rnd.between(-50, 50));
        auto context = make_context(c.setup);
        char out[tcode_code_size];
        c.status = tcode_get_code(context.get(), out, c.slot);
        if (c.status == tcode_ok) c.code = out;

        // The run as the engine's arithmetic lays it out, in whole periods.
        const int64_t t = c.setup.start + int64_t(c.slot) * c.setup.interval;
        // Period 0 begins at 16830720 × 30 = 504921600 seconds, the start of 1986, so earlier
        // times give a negative p. The time itself is positive for these starts and slots, so the
        // plain division rounds down.
        const int64_t p = t / 30 - 16830720;
        const int64_t per_run = 16 / c.setup.digits;
        // Both divisions drop the remainder. For 6 digits and 45 seconds, a run holds 16 / 6 = 2
        // codes and lasts 90 / 30 = 3 periods, while each code lasts 45 / 30 = 1 period.
        const int64_t run_periods = per_run * c.setup.interval / 30, code_periods = c.setup.interval / 30;
        // Rounds down to the start of the run for negative periods too, where C++ division would
        // round towards zero. With runs of 3 periods, p = -1 gives -((1 + 2) / 3) × 3 = -3, not 0.
        const int64_t first = (p >= 0 ? p / run_periods : -((-p + run_periods - 1) / run_periods)) * run_periods;
        const int64_t place = (p - first) / code_periods;
        // Code number place starts that many whole codes into the hash: with 6 digits, place 1
        // begins at nibble 6. The id stays -1 unless a hash is requested below.
        c.run = {first, int(place * c.setup.digits), -1};
        // In the example of 6 digits and 45 seconds, the third period of a run gives place 2, but
        // the run holds only places 0 and 1, so no code exists there. With whole-period intervals
        // the places fit exactly and this is true every time.
        if (place < per_run) {
            uint8_t key[8];
            std::memcpy(key, c.setup.seed.data(), 8);
            // The period still fits in 32 bits at the latest start: 32503680000 / 30 - 16830720 is
            // 1066625280.
            c.run.id = model.add({{"op", "tcode_classic_hash"}, {"period_count", int32_t(first)}, {"key", hex(key, 8)}});
        }
        c.refused_id = model.add(get_code_request(c.setup, c.slot));
        cases.push_back(c);
    }
    const auto replies = model.run();
    int computed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.setup, c.slot));
        EXPECT_EQ(replies[size_t(c.refused_id)]["status"], tcode_err_compute) << "the model's reading";
        if (c.run.id < 0) {
            EXPECT_EQ(c.status, tcode_err_compute) << "no run holds the slot";
            continue;
        }
        ASSERT_EQ(c.status, tcode_ok);
        const std::string nibbles = replies[size_t(c.run.id)]["data"];
        EXPECT_EQ(c.code, nibbles.substr(size_t(c.run.first_nibble), size_t(c.setup.digits)));
        ++computed;
    }
    // The 150 even cases have whole-period intervals and so a run for every slot. Passing 150
    // requires at least one uneven interval to have given a code too.
    EXPECT_GT(computed, 150);
}

}  // namespace
