// Runs a Python script of the test tree under Debian's /usr/bin/python3 and returns what it prints.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tokencode_test {

// The path of a file in this test folder, from the source root CTest hands the tests.
inline std::string test_file(const std::string& name) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/tokencode/" + name;
}

// The standard output of `/usr/bin/python3 <script> <arguments>`; an empty string and a test failure
// when the script cannot run or ends with an error. Arguments are the test's own fixed words.
inline std::string run_python(const std::string& script, const std::string& arguments,
                              const std::string& input_file = "") {
    std::string command = "/usr/bin/python3 '" + script + "' " + arguments;
    if (!input_file.empty()) command += " < '" + input_file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start: " << command;
        return {};
    }
    std::string output;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << "failed (" << status << "): " << command;
        return {};
    }
    return output;
}

// The same with `input` on the script's standard input (through a temporary file).
inline std::string run_python_with_input(const std::string& script, const std::string& arguments,
                                         const std::string& input) {
    char path[] = "/tmp/run_python_input_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a temporary file";
        return {};
    }
    close(fd);
    std::ofstream(path) << input;
    const std::string out = run_python(script, arguments, path);
    unlink(path);
    return out;
}

}  // namespace tokencode_test
