// The .ini reader: what each section yields, the validation of its keys, and the format errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deploygate/ini_section_reader.h"
#include "deploygate/read_section.h"
#include "platform/win32/machine.h"
#include "platform/win32/profile.h"
#include "tests/platform/temp_root.h"

namespace {

using Strings = std::vector<std::string>;

// The ten lines of a complete step section, without its header. Tests put a "[name]" line in front
// and append further lines, so the text must end with a newline. It holds two APP_ERROR lines, and
// the message of the first contains a comma itself.
const char kStep[] =
    "APP_PRODUCTNAME=Agent\n"
    "APP_NAME=<Root>setup.exe\n"
    "APP_ARGS=/q  /norestart\n"
    "APP_SUCCESS=0,3010\n"
    "APP_ERROR=1603,Fatal error, setup stopped\n"
    "APP_ERROR=5,Access denied\n"
    "APP_DEF_ERRMSG=Setup failed\n"
    "APP_MESSAGE=Installing the agent...\n"
    "MSG_TITLE=Agent Setup\n"
    "SILENT_INSTALL=YES\n";

// GetNext returns the current element and moves p on; p becomes null after the last one, which
// ends the loop. The copy into standard strings lets whole lists be compared and printed by the
// test macros.
Strings lines_of(const ReadSection& s) {
    Strings out;
    for (POSITION p = s.getLines().GetHeadPosition(); p;) out.push_back(s.getLines().GetNext(p).str());
    return out;
}

Strings codes_of(const ReadSection& s) {
    Strings out;
    for (INT_PTR i = 0; i < s.getSuccessCodes().GetSize(); ++i) out.push_back(s.getSuccessCodes()[i].str());
    return out;
}

// "(none)" marks a code that is not in the map, as distinct from one stored with an empty message.
std::string message_for(const ReadSection& s, const char* code) {
    CString m;
    return s.getErrorMessages().Lookup(code, m) ? m.str() : "(none)";
}

class IniReader : public ::testing::Test {
protected:
    static constexpr const char* kIni = "C:\\Setup\\deploygate.ini";

    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }

    // Writes the text as the ini file and reads it back through the real reader; the result is the
    // reader's error text, empty on success. The host path written here and kIni must name the
    // same file. Each call replaces the previous content, so a test may load many texts in turn.
    CString load(const std::string& text, std::vector<ReadSection>& sections) {
        std::string host = win32::host_path("C:\\Setup");
        std::filesystem::create_directories(host);
        // Binary mode keeps the line ends exactly as the test wrote them. The temporary stream
        // closes at the end of this statement, so the file is complete before the reader opens it.
        std::ofstream(host + "/deploygate.ini", std::ios::binary) << text;
        IniSectionReader reader;
        return reader.loadAllSections(kIni, sections);
    }
    std::string error_of(const std::string& text) {
        std::vector<ReadSection> sections;
        return load(text, sections).str();
    }

    // As a member it is built before SetUp runs and destroyed after the test, and each test gets a
    // fresh one.
    TempAgentRoot root_;
};

TEST_F(IniReader, ReadsEverySectionInFileOrder) {
    std::vector<ReadSection> sections;
    // The text mixes both kinds of line ends, comments before and inside a section, an unknown
    // key, keys in lower case and a final section with just two keys. None of these may cause an
    // error.
    ASSERT_EQ(load(std::string("; setup of the agent\r\n\r\n[Step1]\r\n") + kStep +
                       "; a comment inside the section\n\n"
                       "unknown_key=ignored\n"
                       "[step2]\n"
                       "app_productname=Tools\napp_name=tools.exe\napp_success=\napp_def_errmsg=e\n"
                       "msg_title=t\napp_message=m\nsilent_install=no\n"
                       "[final]\nMSG_TITLE=Setup\nAPP_MESSAGE=Restart now?\n",
                   sections),
              "");
    ASSERT_EQ(sections.size(), 3u);
    const ReadSection& s = sections[0];
    EXPECT_EQ(s.getSectionName(), "Step1");
    EXPECT_EQ(s.getIniPath(), kIni);
    EXPECT_EQ(s.getProductName(), "Agent");
    // The reader hands the "<Root>" marker on as it stands.
    EXPECT_EQ(s.getAppName(), "<Root>setup.exe");
    // The double space shows that the value is not normalised.
    EXPECT_EQ(s.getAppArgs(), "/q  /norestart");
    EXPECT_EQ(codes_of(s), (Strings{"0", "3010"}));
    // Only the first comma separates the code from the message; the second one belongs to the
    // text.
    EXPECT_EQ(message_for(s, "1603"), "Fatal error, setup stopped");
    EXPECT_EQ(message_for(s, "5"), "Access denied");
    EXPECT_EQ(s.getErrorMessages().GetCount(), 2);
    EXPECT_EQ(s.getDefaultErrorMessage(), "Setup failed");
    EXPECT_EQ(s.getAppMessage(), "Installing the agent...");
    EXPECT_EQ(s.getMessageTitle(), "Agent Setup");
    EXPECT_EQ(s.getSilentInstall(), "YES");
    // Ten lines come from kStep and one is the unknown key, which is kept as a line although no
    // getter has a use for it.
    EXPECT_EQ(lines_of(s).size(), 11u) << "comments and blank lines are no lines";
    EXPECT_EQ(lines_of(s).back(), "unknown_key=ignored");

    char buf[4096];
    // The API returns the number of characters copied without the final zero, or the size minus 2
    // if it had to cut. The section is far shorter than 4096, so this is its full length.
    EXPECT_EQ(s.getSectionSize(), int32_t(GetPrivateProfileSectionA("Step1", buf, sizeof buf, kIni)));

    EXPECT_EQ(sections[1].getProductName(), "Tools") << "keys in lower case count";
    EXPECT_EQ(codes_of(sections[1]), Strings{""}) << "an empty APP_SUCCESS is one empty code";
    EXPECT_EQ(sections[2].getSectionName(), "final");
    EXPECT_EQ(sections[2].getAppMessage(), "Restart now?");
}

TEST_F(IniReader, ValidationNamesTheFirstMissingKey) {
    const std::string full = kStep;
    // Each row drops the lines of one key; the first key missing by the validation order is named.
    struct Case {
        const char* section;
        const char* drop;
        const char* error;  // "" for a valid section
    } cases[] = {
        {"Step", "APP_PRODUCTNAME", "Invalid value of APP_PRODUCTNAME in section Step"},
        {"Step", "APP_NAME", "Invalid value of APP_NAME in section Step"},
        {"Step", "APP_SUCCESS", "Invalid value of APP_SUCCESS in section Step"},
        {"Step", "APP_DEF_ERRMSG", "Invalid value of APP_DEF_ERRMSG in section Step"},
        {"Step", "MSG_TITLE", "Invalid value of MSG_TITLE in section Step"},
        {"Step", "APP_MESSAGE", "Invalid value of APP_MESSAGE in section Step"},
        {"Step", "SILENT_INSTALL", "Invalid value of SILENT_INSTALL in section Step"},
        {"Step", "APP_ARGS", ""},
        {"Step", "APP_ERROR", ""},
        // Only the exact name "final" needs no step keys.
        {"final", "APP_PRODUCTNAME", ""},
        {"final", "SILENT_INSTALL", ""},
        {"final", "MSG_TITLE", "Invalid value of MSG_TITLE in section final"},
        {"final", "APP_MESSAGE", "Invalid value of APP_MESSAGE in section final"},
        {"Final", "APP_PRODUCTNAME", "Invalid value of APP_PRODUCTNAME in section Final"},
        {"FINAL", "APP_NAME", "Invalid value of APP_NAME in section FINAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " without " + c.drop);
        std::string text = std::string("[") + c.section + "]\n";
        // Each turn takes one line with its newline. This relies on every line ending in one: for
        // a last line without it, find() would give npos, adding 1 would make that 0, and the loop
        // would begin again at the start.
        for (size_t at = 0; at < full.size();) {
            size_t end = full.find('\n', at) + 1;
            std::string line = full.substr(at, end - at);
            // rfind with position 0 tests for a prefix only. The "=" makes the whole key name
            // match, and dropping APP_ERROR removes both of its lines.
            if (line.rfind(std::string(c.drop) + "=", 0) != 0) text += line;
            at = end;
        }
        EXPECT_EQ(error_of(text), c.error);
    }
    EXPECT_EQ(error_of("[final]\nMSG_TITLE=t\nAPP_MESSAGE=m\n"), "");
    // One capital letter makes this an ordinary step section, so it fails on the first step key.
    EXPECT_EQ(error_of("[Final]\nMSG_TITLE=t\nAPP_MESSAGE=m\n"),
              "Invalid value of APP_PRODUCTNAME in section Final");
    // A section without any lines is still validated, and the error names it rather than the valid
    // one after it.
    EXPECT_EQ(error_of("[empty]\n[final]\nMSG_TITLE=t\nAPP_MESSAGE=m\n"),
              "Invalid value of APP_PRODUCTNAME in section empty");
    // With both keys missing, the title is the one reported.
    EXPECT_EQ(error_of("[final]\n"), "Invalid value of MSG_TITLE in section final");
}

TEST_F(IniReader, FormatErrors) {
    // The first five rows must fail: an APP_ERROR without a comma, after or before the good lines,
    // a line without "=", the same in a later section, and a section name repeated in other letter
    // case with another section between. The last four must pass: a comma with nothing before or
    // after it is enough, and a file without sections has nothing to check.
    const std::string step = std::string("[Step]\n") + kStep;
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {step + "APP_ERROR=1603 without a comma\n", kInvalidIniFormat},
        {step + "a line without an equals sign\n", kInvalidIniFormat},
        {std::string("[Step]\nAPP_ERROR=7\n") + kStep, kInvalidIniFormat},
        {step + "[final]\nMSG_TITLE=t\nnothing\n", kInvalidIniFormat},
        {step + "[other]\n" + kStep + "[STEP]\n" + kStep, kInvalidIniFormat},
        {step + "APP_ERROR=,empty code\n", ""},
        {step + "APP_ERROR=12,\n", ""},
        {"", ""},
        {"no section at all\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.error);
    }
}

TEST_F(IniReader, LaterLinesOfAKeyAndSuccessPieces) {
    std::vector<ReadSection> sections;
    // A repeated key is handled in one of two ways: a later APP_NAME, or a later message for the
    // same error code, replaces the earlier one, while APP_SUCCESS accumulates. ",7," splits into
    // an empty piece, "7" and another empty piece, which makes five codes in all.
    ASSERT_EQ(load(std::string("[Step]\n") + kStep +
                       "APP_ERROR=1603,second message\n"
                       "APP_NAME=later.exe\n"
                       "APP_SUCCESS=,7,\n",
                   sections),
              "");
    const ReadSection& s = sections.at(0);
    EXPECT_EQ(message_for(s, "1603"), "second message");
    EXPECT_EQ(s.getAppName(), "later.exe");
    // Every APP_SUCCESS line adds its pieces, empty ones and the last one included.
    EXPECT_EQ(codes_of(s), (Strings{"0", "3010", "", "7", ""}));
}

TEST_F(IniReader, StopsAtTheFirstBadSectionKeepingTheEarlierOnes) {
    std::vector<ReadSection> sections;
    EXPECT_EQ(load(std::string("[One]\n") + kStep + "[Two]\nAPP_NAME=x\n[Three]\n" + kStep, sections),
              "Invalid value of APP_PRODUCTNAME in section Two");
    // Section Three is valid, yet it is missing from the result because reading ended at Two.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].getSectionName(), "One");

    // Starts the second case from an empty list, so that the count below covers this load alone.
    sections.clear();
    EXPECT_EQ(load(std::string("[One]\n") + kStep + "[Two]\n" + kStep + "[one]\n" + kStep, sections),
              kInvalidIniFormat)
        << "a name twice would run the first section twice";
    // One and Two were read before the repeated name was met; the repeat itself is not added.
    EXPECT_EQ(sections.size(), 2u);
}

TEST_F(IniReader, LongSectionsAndManySectionsAreReadWhole) {
    // Far beyond the reader's 2000-character buffer: a long value and many lines in one section,
    // and enough sections that their names alone pass 2000 characters.
    const std::string args(6000, 'a');
    // kStep already has an APP_ARGS line, so the long value must also replace the short one.
    std::string text = std::string("[Long]\n") + kStep + "APP_ARGS=" + args + "\n";
    for (int i = 1000; i < 1300; ++i) text += "APP_ERROR=" + std::to_string(i) + ",message " + std::to_string(i) + "\n";
    // Each name has at least 33 characters, so 70 of them come to more than 2300.
    for (int i = 0; i < 70; ++i) text += "[Section with a long name number " + std::to_string(i) + "]\n" + kStep;
    std::vector<ReadSection> sections;
    ASSERT_EQ(load(text, sections), "");
    ASSERT_EQ(sections.size(), 71u);
    EXPECT_EQ(sections[0].getAppArgs(), args.c_str());
    // The 300 added codes run from 1000 to 1299 and do not clash with 1603 and 5 from kStep.
    EXPECT_EQ(sections[0].getErrorMessages().GetCount(), 302);
    EXPECT_EQ(message_for(sections[0], "1299"), "message 1299");
    EXPECT_GT(sections[0].getSectionSize(), 10000);
    EXPECT_EQ(sections[70].getSectionName(), "Section with a long name number 69");
}

TEST(ProfileList, ReadsWholeOrRefuses) {
    // A list that just fills the first buffer is read again in a larger one and kept whole.
    struct Case {
        uint32_t length;  // of the list without its final zero
        int calls;
    } cases[] = {{1997, 1}, {1998, 2}, {1999, 1}, {5000, 3}};
    // With a first buffer of 2000, a cut list is reported as 1998. A list of exactly 1998
    // therefore looks cut and costs a second call, while 1997 and 1999 are unambiguous and need
    // one. A list of 5000 is still cut in the second buffer and fits the third.
    for (const auto& [length, calls_needed] : cases) {
        SCOPED_TRACE(length);
        std::string full(length - 1, 'x');
        full += '\0';
        std::string list;
        uint32_t count = 0;
        int calls = 0;
        ASSERT_TRUE(deploygate::read_profile_list(
            [&](char* buf, uint32_t size) -> uint32_t {
                ++calls;
                // The extra 1 is the final zero, which the returned length leaves out.
                if (full.size() + 1 <= size) {
                    full.copy(buf, full.size());
                    buf[full.size()] = 0;
                    return uint32_t(full.size());
                }
                // Imitates the Windows profile functions on a buffer that is too small: the text
                // is cut, two zeros close it, and the size minus 2 is returned.
                full.copy(buf, size - 2);
                buf[size - 2] = buf[size - 1] = 0;
                return size - 2;
            },
            list, count));
        EXPECT_EQ(list, full);
        EXPECT_EQ(count, length);
        EXPECT_EQ(calls, calls_needed);
    }
    std::string list;
    uint32_t count = 0;
    // This source reports a cut list at every size, so the reader has to give up at some point
    // instead of growing its buffer without end.
    EXPECT_FALSE(deploygate::read_profile_list([](char*, uint32_t size) { return size - 2; }, list, count));
}

TEST(ReadSectionCopy, CopiesAreDeep) {
    TempAgentRoot root;
    // This test has no fixture, so it prepares the root and the machine itself.
    ASSERT_TRUE(win32::ensure_machine());
    std::ofstream(win32::host_path("C:\\a.ini")) << "[S]\n" << kStep;
    ReadSection a;
    ASSERT_EQ(a.load("S", "C:\\a.ini"), "");
    ReadSection b(a);
    ReadSection c;
    c = b;
    // Assigning an object to itself must leave it intact; an operator that emptied its lists
    // before copying would lose them here, and the comparisons below would fail.
    c = c;
    // b covers the copy constructor and c the assignment operator. Different container addresses
    // together with equal contents show that the data was duplicated and not shared with a.
    for (const ReadSection* x : {&b, &c}) {
        EXPECT_NE(&x->getLines(), &a.getLines());
        EXPECT_NE(&x->getSuccessCodes(), &a.getSuccessCodes());
        EXPECT_NE(&x->getErrorMessages(), &a.getErrorMessages());
        EXPECT_EQ(lines_of(*x), lines_of(a));
        EXPECT_EQ(codes_of(*x), codes_of(a));
        EXPECT_EQ(message_for(*x, "1603"), "Fatal error, setup stopped");
        EXPECT_EQ(x->getSectionSize(), a.getSectionSize());
        EXPECT_EQ(x->getSilentInstall(), "YES");
    }
}

}  // namespace
