// The translator's JNI export called from a Java host: the small Java class beside this test is
// compiled with javac and run with java, which loads the library and makes the calls this test
// feeds it. In the test build the library carries AddressSanitizer, so java runs with the sanitizer
// runtime preloaded (PROMPT_ASAN_RUNTIME) and any read past a text fails the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostenroll/support/run_program.h"

namespace {

// One call of the native method, its fields escaped as the Java class reads them.
struct Call {
    std::string seed;
    int capacity;
    int length;
    std::string text;
    int text_length;
    std::string coded;
    int continue_flag;
    std::string expected;  // escaped as the Java class prints it
};

class PromptJni : public ::testing::Test {
protected:
    void SetUp() override {
        java_home_ = testrun::env("PROMPT_JAVA_HOME");
        library_ = testrun::env("PROMPT_JNI_LIBRARY");
        source_ = testrun::env("PROJECT_SOURCE_DIR") +
                  "/tests/hostenroll/prompt/java/zor/qel/QELCommProxy/QELTranslatorJNI.java";
        ASSERT_FALSE(java_home_.empty());
        ASSERT_TRUE(std::filesystem::exists(library_)) << library_;
        char pattern[] = "/tmp/prompt-jni.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        classes_ = pattern;
        const testrun::Result javac =
            testrun::run({java_home_ + "/bin/javac", "-d", classes_, source_}, "", {});
        ASSERT_EQ(javac.exit_code, 0);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(classes_, ec);
    }

    // Runs every call through one JVM and returns the printed lines.
    std::vector<std::string> call_all(const std::vector<Call>& calls) {
        std::string input;
        for (const Call& c : calls) {
            input += c.seed + "\t" + std::to_string(c.capacity) + "\t" + std::to_string(c.length) +
                     "\t" + c.text + "\t" + std::to_string(c.text_length) + "\t" + c.coded + "\t" +
                     std::to_string(c.continue_flag) + "\n";
        }
        std::vector<std::string> extra;
        const std::string asan = testrun::env("PROMPT_ASAN_RUNTIME");
        if (!asan.empty()) {
            // The JVM uses SIGSEGV itself and keeps memory for its life: the sanitizer must leave
            // both to it.
            extra = {"LD_PRELOAD=" + asan,
                     "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_"
                     "error=0"};
        }
        const testrun::Result java =
            testrun::run({java_home_ + "/bin/java", "-Xcheck:jni", "-cp", classes_,
                          "zor.qel.QELCommProxy.QELTranslatorJNI", library_},
                         input, extra);
        EXPECT_EQ(java.exit_code, 0);
        return java.lines();
    }

    std::string java_home_, library_, source_, classes_;
};

TEST_F(PromptJni, OrdinaryEmptyAndLongInputs) {
    const std::string long_seed(1000, 's');
    const std::string x124(124, 'x');
    const std::string a100(100, 'a');
    const std::string t300(300, 't');
    const std::vector<Call> calls = {
        // Coded prompts through the table.
        {"", 257, 0, "", 0, "05 4 8", 1,
         "Enter a new PIN between 4 and 8 alphanumeric\\ncharacters:"},
        {"", 257, 0, "", 0, "01", 1, "Enter PASSCODE:"},
        {"", 257, 0, "", 0, "01 ", 0, "Enter PASSCODE:"},
        {long_seed, 257, 0, "", 0, "15", 1,
         "Successful authentication"},                         // the seed is overwritten
        {"", 100000, 0, "", 0, "17", 1, "Access denied.\\n"},  // capacity held to the buffer
        {"", 257, 0, "", 0, "04 " + x124, 1,
         "Enter a new PIN of " + x124 + " alphanumeric\\ncharacters:"},
        // Failures come back as "ERROR n".
        {"", 257, 0, "", 0, "", 1, "ERROR 4"},
        {"", 257, 0, "", 0, "0x", 1, "ERROR 4"},
        {"", 257, 0, "", 0, "39", 1, "ERROR 2"},
        {"", 257, 0, "", 0, "04 " + x124 + "x", 1, "ERROR 3"},
        {"", 257, 0, "", 0, "04 " + std::string(300, '9'), 1, "ERROR 3"},
        {"", 255, 0, "", 0, "01", 1, "ERROR 7"},
        {"", -1, 0, "", 0, "01", 1, "ERROR 7"},
        // The caller's own text.
        {"", 257, 0, "PIN %1 of %2", 12, "01 a b", 1, "PIN a of b"},
        {"", 257, 0, "%2 then %1", 10, "01 a b", 0, "b then a"},
        {"", 257, 0, "%2 then %1", 10, "01 a b", 1, "%2 then a"},
        {"", 257, 0, "PIN %1 of %2", 1000, "01 a b", 1, "PIN a of b"},  // a length past the text
        {"", 257, 0, "PIN %1 of %2", 6, "01 a b", 1, "PIN a"},
        {"", 257, 0, "PIN %1 of %2", 5, "01 a b", 1, "PIN %"},
        {"", 257, 0, "PIN %1 of %2", -1, "01 a b", 1, "ERROR 7"},
        {"", 257, 0, t300, 300, "01", 1, "ERROR 7"},
        {"", 257, 0, "%1%1%1", 6, "01 " + a100, 1, "ERROR 3"},
        {"", 257, 0, "%1", 2, "51 a", 1, "ERROR 2"},
        // Characters beyond ASCII, and a length that would cut one in two.
        {"", 257, 0, "\\u00dcber %1", 20, "01 caf\\u00e9", 1, "\\u00dcber caf\\u00e9"},
        {"", 257, 0, "\\u00dc%1", 1, "01 a", 1, ""},
        // A null string: no result.
        {"<null>", 257, 0, "", 0, "01", 1, "<null>"},
        {"", 257, 0, "<null>", 0, "01", 1, "<null>"},
        {"", 257, 0, "", 0, "<null>", 1, "<null>"},
    };
    const std::vector<std::string> lines = call_all(calls);
    ASSERT_EQ(lines.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(lines[i], calls[i].expected)
            << "call " << i << ": coded \"" << calls[i].coded << "\"";
    }
}

}  // namespace
