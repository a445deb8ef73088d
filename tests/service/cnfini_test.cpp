/*
 * Tests how cnf.ini is read, checked on upload and written, using a fixture's temporary directory.
 * ReadCnfIni fills a TCnfIni from the file and reports each line it skips through a LogComplaints
 * callback. CheckCnfIni throws TConfigError on the first line the reader would skip, and
 * WriteCnfIniOptions and WriteCnfIniPwd rewrite only their own keys' lines. The helpers seed
 * non-default settings, compare all four fields at once and collect the log, so a test can tell a
 * reset from a read and a skipped line from a used one.
 */
#include "service/cnfini.h"

#include "cfg_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gw {
namespace {

using CnfIni = test::ConfigDirTest;

// Every field differs from what a missing file gives (false, 80, false, empty), so a read that
// falls back to a default shows up as a change.
TCnfIni NonDefaults()
{
    TCnfIni s;
    s.UseWebServer = true;
    s.Port_WebServ = 1234;
    s.Save_Obmen_v_File = true;
    s.pwd = "old";
    return s;
}

void ExpectSettings(const TCnfIni& s, bool web, int port, bool save, const std::string& pwd)
{
    EXPECT_EQ(s.UseWebServer, web);
    EXPECT_EQ(s.Port_WebServ, port);
    EXPECT_EQ(s.Save_Obmen_v_File, save);
    EXPECT_EQ(s.pwd, pwd);
}

// Reads, collecting the log lines of what the reader skips.
std::vector<std::string> ReadLogging(const std::filesystem::path& dir, TCnfIni& s)
{
    std::vector<std::string> logged;
    // The lambda holds logged by reference; it is used only during this call, while logged is
    // still alive.
    ReadCnfIni(dir, s, LogComplaints([&](const std::string& l) { logged.push_back(l); }));
    return logged;
}

TEST_F(CnfIni, ReadsLineEndsBlanksByteOrderMarkAndCase)
{
    // The four files hold the same settings in different forms. They have CRLF lines, LF lines
    // with no final line end, padding with blanks and tabs plus a comment and odd case, or a byte
    // order mark with UTF-8 text. Each must give the same password text.
    const std::vector<std::string> files = {
        "[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n"
        "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n[pwd]\r\npwd=\xD1\xE5\xEA\xF0\xE5\xF2\r\n",
        "[UseWebServer]\nUseWebServer=1\n[Port_WebServ]\nPort_WebServ=8080\n"
        "[Save_Obmen_v_File]\nSave_Obmen_v_File=1\n[pwd]\npwd=\xD1\xE5\xEA\xF0\xE5\xF2",
        "; settings\r\n\r\n  [ UseWebServer ]  \r\n  UseWebServer = 1 \r\n[Port_WebServ]\r\n\tPort_WebServ =8080\t\r\n"
        "[save_obmen_v_file]\r\nSAVE_OBMEN_V_FILE=1\r\n[PWD]\r\npwd = \xD1\xE5\xEA\xF0\xE5\xF2  \r\n",
        "\xEF\xBB\xBF[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n"
        "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n[pwd]\r\npwd=Секрет\r\n",
    };
    for (const std::string& bytes : files) {
        Put("cnf.ini", bytes);
        TCnfIni s;
        // An empty log means no line of any variant was skipped.
        EXPECT_TRUE(ReadLogging(dir, s).empty());
        ExpectSettings(s, true, 8080, true, "Секрет");
    }
}

TEST_F(CnfIni, BundledExampleReads)
{
    TCnfIni s;
    // The example shipped under the source tree must read without a single skipped line.
    EXPECT_TRUE(ReadLogging(std::filesystem::path(GATEWAY_SOURCE_DIR) / "examples", s).empty());
    ExpectSettings(s, true, 8080, false, "example");
}

TEST_F(CnfIni, MissingFileOrKeysGiveDefaults)
{
    TCnfIni s = NonDefaults();
    // With no file in the directory, every field is reset to its default rather than kept.
    ReadCnfIni(dir, s);
    ExpectSettings(s, false, 80, false, "");

    // Only pwd is present, so the other three keys still fall back to their defaults.
    Put("cnf.ini", "[pwd]\r\npwd=abc\r\n");
    s = NonDefaults();
    ReadCnfIni(dir, s);
    ExpectSettings(s, false, 80, false, "abc");
}

TEST_F(CnfIni, OnlyTheFirstKeyInItsOwnSectionCounts)
{
    Put("cnf.ini",
        "UseWebServer=1\r\n"                      // before any section
        "[Other]\r\nPort_WebServ=81\r\npwd=x\r\n" // in a section not its own
        "[Port_WebServ]\r\nUseWebServer=1\r\nPort_WebServ=82\r\nPort_WebServ=83\r\n"
        "[Port_WebServ]\r\nPort_WebServ=84\r\n"
        "[UseWebServer]\r\nUseWebServer=\r\n"); // empty: the default
    TCnfIni s;
    const std::vector<std::string> logged = ReadLogging(dir, s);
    ExpectSettings(s, false, 82, false, "");
    const std::vector<int> lines = {1, 3, 4, 6, 8, 10};
    ASSERT_EQ(logged.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(logged[i].find("cnf.ini, line " + std::to_string(lines[i]) + ", "), std::string::npos) << logged[i];
    EXPECT_NE(logged[0].find("UseWebServer: stands outside its own section [UseWebServer]; the line is skipped"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[4].find("Port_WebServ: is there already; the first one counts; the line is skipped"),
              std::string::npos)
        << logged[4];
}

// One line the reader cannot use costs that line only: the others still
// count, the web server among them, and the line is named in the log. An
// upload of such a file is refused with the same words.
TEST_F(CnfIni, ALineItCannotUseIsSkippedWithFileLineAndKey)
{
    struct Case {
        std::string line;
        std::string field;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"Save_Obmen_v_File=yes", "Save_Obmen_v_File", "\"yes\" is not 0 or 1"},
        {"Port_WebServ=abc", "Port_WebServ", "\"abc\" is not a port number 1..65535"},
        {"Port_WebServ=80a", "Port_WebServ", "\"80a\" is not a port number 1..65535"},
        {"Port_WebServ=0", "Port_WebServ", "\"0\" is not a port number 1..65535"},
        {"Port_WebServ=65536", "Port_WebServ", "\"65536\" is not a port number 1..65535"},
        {"Port_WebServ=99999999999", "Port_WebServ", "\"99999999999\" is not a port number 1..65535"},
        {"UseWebSever=1", "UseWebSever", "is no key of this file"},
        {"[Port_WebServ", "", "a line that is neither a [section], a key=value nor a ;comment"},
        {"just some words", "", "a line that is neither a [section], a key=value nor a ;comment"},
        {"=1", "", "a line that is neither a [section], a key=value nor a ;comment"},
    };
    for (const Case& c : cases) {
        // A line with no key goes into [pwd], so only the line itself is at fault.
        const std::string section = c.field.empty() ? "pwd" : c.field;
        const std::string bytes =
            "[pwd]\r\npwd=a\r\n[" + section + "]\r\n" + c.line + "\r\n[UseWebServer]\r\nUseWebServer=1\r\n";
        Put("cnf.ini", bytes);
        TCnfIni s = NonDefaults();
        const std::vector<std::string> logged = ReadLogging(dir, s);
        // The skipped line leaves its key to the default or to a later line
        // that can be used; every other line counts.
        ExpectSettings(s, true, 80, false, "a");
        const std::string where = "cnf.ini, line 4" + (c.field.empty() ? "" : ", " + c.field) + ": " + c.what;
        ASSERT_EQ(logged.size(), 1u) << c.line;
        EXPECT_EQ(logged[0], (dir / "cnf.ini").string() + where.substr(7) + "; the line is skipped");
        try {
            // The upload check must throw on the same line with the same text, but without "; the
            // line is skipped".
            CheckCnfIni(bytes);
            ADD_FAILURE() << "upload check passed " << c.line;
        } catch (const TConfigError& e) {
            EXPECT_EQ(std::string(e.what()), where);
        }
    }
    EXPECT_NO_THROW(CheckCnfIni(""));
    // An empty file and an empty pwd value both pass the check.
    EXPECT_NO_THROW(CheckCnfIni("; a comment\n[pwd]\npwd=\n[UseWebServer]\nUseWebServer=0\n"));
}

// Only 0 turns the web server off: a value that is not 0 or 1 starts it, so a
// slip in the file does not cut the device off. An upload of it is refused.
TEST_F(CnfIni, AnUnreadableUseWebServerStartsTheWebServer)
{
    for (const std::string value : {"yes", "2", "on"}) {
        const std::string bytes = "[UseWebServer]\r\nUseWebServer=" + value + "\r\n";
        Put("cnf.ini", bytes);
        TCnfIni s;
        const std::vector<std::string> logged = ReadLogging(dir, s);
        EXPECT_TRUE(s.UseWebServer) << value;
        ASSERT_EQ(logged.size(), 1u) << value;
        EXPECT_EQ(logged[0], (dir / "cnf.ini").string() + ", line 2, UseWebServer: \"" + value
                                 + "\" is not 0 or 1; only 0 turns the web server off, so it is started");
        EXPECT_THROW(CheckCnfIni(bytes), TConfigError) << value;
    }
    // After the unreadable values, only "0" turns the web server off, even over the true that
    // NonDefaults sets.
    Put("cnf.ini", "[UseWebServer]\r\nUseWebServer=0\r\n");
    TCnfIni s = NonDefaults();
    EXPECT_TRUE(ReadLogging(dir, s).empty());
    EXPECT_FALSE(s.UseWebServer);
}

TEST_F(CnfIni, ByteOrderMarkOnSomethingElseIsAnError)
{
    // Windows-1251 after the mark, a truncated sequence, an overlong '/', a surrogate.
    for (const std::string pwd : {"\xCF\xD1", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
        Put("cnf.ini", "\xEF\xBB\xBF[pwd]\r\npwd=" + pwd + "\r\n");
        TCnfIni s = NonDefaults();
        // A mark followed by bytes that are not valid UTF-8 fails the whole read, and s.pwd keeps
        // "old".
        EXPECT_THROW(ReadCnfIni(dir, s), TConfigError) << pwd;
        EXPECT_EQ(s.pwd, "old");
    }
}

TEST_F(CnfIni, WritesANewFileThatReadsBack)
{
    // With no file, the options and then the password build a new file with all four sections in
    // this order and CRLF ends.
    WriteCnfIniOptions(dir, true, 8080, false);
    WriteCnfIniPwd(dir, "Пароль 1");
    // The new file has no mark, so the password is stored as converted bytes rather than UTF-8,
    // and it still reads back as the text given.
    EXPECT_EQ(Get("cnf.ini"),
              "[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n"
              "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=0\r\n[pwd]\r\npwd=\xCF\xE0\xF0\xEE\xEB\xFC 1\r\n");
    TCnfIni s;
    ReadCnfIni(dir, s);
    ExpectSettings(s, true, 8080, false, "Пароль 1");
    // No temporary or backup file stays beside it.
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(CnfIni, WritingKeepsEveryOtherLineAsItWas)
{
    Put("cnf.ini", "; edited by hand\n[Other]\nx = 1\n[Port_WebServ]\nPort_WebServ = 80\n[pwd]\npwd=old\n[Tail]\ny=2");
    // Only Port_WebServ's line is rewritten, as key=value without blanks. The missing sections go
    // at the end with the file's LF ends, and the unterminated last line gains one.
    WriteCnfIniOptions(dir, false, 81, true);
    EXPECT_EQ(Get("cnf.ini"),
              "; edited by hand\n[Other]\nx = 1\n[Port_WebServ]\nPort_WebServ=81\n[pwd]\npwd=old\n"
              "[Tail]\ny=2\n[UseWebServer]\nUseWebServer=0\n[Save_Obmen_v_File]\nSave_Obmen_v_File=1\n");

    Put("cnf.ini", "\xEF\xBB\xBF[pwd]\r\n[Port_WebServ]\r\nPort_WebServ=80\r\n");
    // The pwd key is added right under its empty [pwd] section, keeping the mark and CRLF ends.
    WriteCnfIniPwd(dir, "日本"); // a UTF-8 file can hold it
    EXPECT_EQ(Get("cnf.ini"), "\xEF\xBB\xBF[pwd]\r\npwd=日本\r\n[Port_WebServ]\r\nPort_WebServ=80\r\n");
}

// A key's line that already reads as the value stays as the user wrote it,
// one the reader could not use and took the default for included; a changed
// value replaces it.
TEST_F(CnfIni, WritingKeepsTheLineOfAnUnchangedValue)
{
    // Each value here reads as a default or a trimmed value: "yes" starts the server, "80x" and
    // "no" give the defaults, and the blanks around "secret" are trimmed.
    const std::string file = "[UseWebServer]\r\nUseWebServer=yes\r\n[Port_WebServ]\r\n Port_WebServ = 80x\r\n"
                             "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=no\r\n[pwd]\r\npwd = secret \r\n";
    Put("cnf.ini", file);
    TCnfIni s;
    ReadCnfIni(dir, s);
    ExpectSettings(s, true, 80, false, "secret");
    WriteCnfIniOptions(dir, true, 80, false);
    WriteCnfIniPwd(dir, "secret");
    // Writing those same values leaves every byte as it was.
    EXPECT_EQ(Get("cnf.ini"), file);

    // Changed options replace their lines with key=value, while the unchanged pwd line keeps its
    // blanks.
    WriteCnfIniOptions(dir, false, 8080, true);
    EXPECT_EQ(Get("cnf.ini"), "[UseWebServer]\r\nUseWebServer=0\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n"
                              "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n[pwd]\r\npwd = secret \r\n");
}

// The file holds the transfer password in clear text: whatever mode it had,
// the written file is the owner's alone, as the device stores it.
TEST_F(CnfIni, WrittenFileIsTheOwnersAlone)
{
    const auto mode = [this] {
        return std::filesystem::status(dir / "cnf.ini").permissions() & std::filesystem::perms::mask;
    };
    WriteCnfIniPwd(dir, "секрет");
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The next write narrows these widened permissions again, whichever key it writes.
    std::filesystem::permissions(dir / "cnf.ini",
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
    WriteCnfIniOptions(dir, true, 80, false);
    EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TCnfIni s;
    ReadCnfIni(dir, s);
    ExpectSettings(s, true, 80, false, "секрет");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(CnfIni, RefusesWhatWouldNotReadBackAndLeavesTheFile)
{
    Put("cnf.ini", "[pwd]\r\npwd=old\r\n");
    // A value with blanks at either end or a line break would not read back unchanged, and a tab
    // is refused too. 日本 cannot be held by a file without a byte order mark.
    for (const std::string pwd : {" lead", "trail ", "two\r\nlines", "tab\there", "日本"}) {
        EXPECT_THROW(WriteCnfIniPwd(dir, pwd), TConfigError) << pwd;
        EXPECT_EQ(Get("cnf.ini"), "[pwd]\r\npwd=old\r\n");
    }
    // Port 0 and a missing directory are refused too; after every refusal the file and the file
    // count are unchanged.
    EXPECT_THROW(WriteCnfIniOptions(dir, true, 0, true), TConfigError);
    EXPECT_THROW(WriteCnfIniOptions(dir / "missing", true, 80, true), TConfigError);
    EXPECT_EQ(Get("cnf.ini"), "[pwd]\r\npwd=old\r\n");
    EXPECT_EQ(FileCount(), 1u);
}

} // namespace
} // namespace gw
