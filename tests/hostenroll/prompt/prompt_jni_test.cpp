// The translator's JNI export called from a Java host: the small Java class beside this test is
// compiled with javac and run with java, which loads the library and makes the calls this test
// feeds it. In the test build the library carries AddressSanitizer, so java runs with the sanitizer
// runtime preloaded (PROMPT_ASAN_RUNTIME) and any read past a text fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct RunResult {
    int exit_code = -1;
    std::string out;
};

// Runs a program from an argument vector with `input` on its standard input and extra environment
// entries; collects its standard output. Standard error goes to the test's own.
RunResult run(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& extra_env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries replace those of the same name.
    std::vector<std::string> env_strings = extra_env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extra_env) replaced |= entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int to_child[2], from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    pid_t pid = -1;
    RunResult result;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) {
        close(to_child[1]);
        close(from_child[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    // The input is small (well below a pipe's buffer), so writing it first cannot block.
    EXPECT_EQ(write(to_child[1], input.data(), input.size()), ssize_t(input.size()));
    close(to_child[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, size_t(n));
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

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
        java_home_ = env("PROMPT_JAVA_HOME");
        library_ = env("PROMPT_JNI_LIBRARY");
        source_ = env("PROJECT_SOURCE_DIR") + "/tests/hostenroll/prompt/java/zor/qel/QELCommProxy/QELTranslatorJNI.java";
        ASSERT_FALSE(java_home_.empty());
        ASSERT_TRUE(std::filesystem::exists(library_)) << library_;
        char pattern[] = "/tmp/prompt-jni.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        classes_ = pattern;
        const RunResult javac = run({java_home_ + "/bin/javac", "-d", classes_, source_}, "", {});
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
            input += c.seed + "\t" + std::to_string(c.capacity) + "\t" + std::to_string(c.length) + "\t" + c.text +
                     "\t" + std::to_string(c.text_length) + "\t" + c.coded + "\t" + std::to_string(c.continue_flag) +
                     "\n";
        }
        std::vector<std::string> extra;
        const std::string asan = env("PROMPT_ASAN_RUNTIME");
        if (!asan.empty()) {
            // The JVM uses SIGSEGV itself and keeps memory for its life: the sanitizer must leave
            // both to it.
            extra = {"LD_PRELOAD=" + asan,
                     "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=0"};
        }
        const RunResult java =
            run({java_home_ + "/bin/java", "-Xcheck:jni", "-cp", classes_, "zor.qel.QELCommProxy.QELTranslatorJNI", library_},
                input, extra);
        EXPECT_EQ(java.exit_code, 0);
        std::vector<std::string> lines;
        std::istringstream out(java.out);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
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
        {"", 257, 0, "", 0, "05 4 8", 1, "Enter a new PIN between 4 and 8 alphanumeric\\ncharacters:"},
        {"", 257, 0, "", 0, "01", 1, "Enter PASSCODE:"},
        {"", 257, 0, "", 0, "01 ", 0, "Enter PASSCODE:"},
        {long_seed, 257, 0, "", 0, "15", 1, "Successful authentication"},  // the seed is overwritten
        {"", 100000, 0, "", 0, "17", 1, "Access denied.\\n"},               // capacity held to the buffer
        {"", 257, 0, "", 0, "04 " + x124, 1, "Enter a new PIN of " + x124 + " alphanumeric\\ncharacters:"},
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
        EXPECT_EQ(lines[i], calls[i].expected) << "call " << i << ": coded \"" << calls[i].coded << "\"";
    }
}

}  // namespace
