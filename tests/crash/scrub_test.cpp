#include "crash/scrub.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cctype>
#include <chrono>
#include <string>

namespace corvanta {
namespace {

// The processor time this thread has used: a bound on the work done that
// holds however busy the machine is.
std::chrono::nanoseconds thread_cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const ScrubSecrets kNoSecrets{};

const ScrubSecrets kSecrets{
    "/home/maren/.local/share/Tarnwick",
    "/home/maren",
    "maren",
    "studio-pc",
};

struct ScrubCase {
    const char* name;
    std::string input;
    std::string expected;
    bool with_secrets = false;
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

class ScrubTable : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubTable, ScrubsText) {
    const ScrubCase& c = GetParam();
    EXPECT_EQ(scrub_text(c.input, c.with_secrets ? kSecrets : kNoSecrets), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ScrubTable,
    ::testing::Values(
        ScrubCase{"email at then dot", "mail ann@example.com now", "mail [email] now"},
        ScrubCase{"email dot then at", "a.b@host", "[email]"},
        ScrubCase{"at without dot goes on", "ann@host", "ann@host"},
        ScrubCase{"at without dot but a path", "/srv/ann@host", "[path]"},
        ScrubCase{"email wins over path", "C:\\Users\\ann@x.org\\a.jpg", "[email]"},
        ScrubCase{"rust source with drive path", "C:\\build\\src\\main.rs:10:5,", "main.rs:10:5,"},
        ScrubCase{"front-end asset", "https://tauri.localhost/assets/index-4f2a.js:120:33",
                  "index-4f2a.js:120:33"},
        ScrubCase{"ending .rs", "src/lib.rs", "lib.rs"},
        ScrubCase{"ending .tsx in capitals", "src/App.TSX", "App.TSX"},
        ScrubCase{"source reference with tail", "at (C:\\x\\main.rs:1:2),", "at main.rs:1:2),"},
        ScrubCase{"source marker beats photo extension", "/photos/a.jpg.rs:1", "a.jpg.rs:1"},
        ScrubCase{"capital JPG", "IMG_0001.JPG", "[path]"},
        ScrubCase{"png followed by letters", "shot.pngx", "[path]"},
        ScrubCase{"leading slash", "/etc", "[path]"},
        ScrubCase{"leading backslash", "\\\\server\\share", "[path]"},
        ScrubCase{"web address", "https://example.com/x", "[path]"},
        ScrubCase{"drive colon backslash", "D:\\Events", "[path]"},
        ScrubCase{"plain word", "Sorting stopped.", "Sorting stopped."},
        ScrubCase{"layout kept", "a\tb\n  c\r\n\xC2\xA0" "d\xE3\x80\x80" "e", "a\tb\n  c\r\n\xC2\xA0" "d\xE3\x80\x80" "e"},
        ScrubCase{"empty", "", ""},
        // This system's own rules.
        ScrubCase{"c++ source reference", "#3 corvanta::run() at src/app/run.cpp:42", "#3 corvanta::run() at run.cpp:42"},
        ScrubCase{"c++ header reference", "/usr/include/c++/12/bits/stl_vector.h:1123)", "stl_vector.h:1123)"},
        ScrubCase{".hpp and .cc", "x/y.hpp:3 z/w.cc:9", "y.hpp:3 w.cc:9"},
        ScrubCase{"slash inside a word", "photos/2024/x", "[path]"},
        ScrubCase{"backslash inside a word", "a\\b", "[path]"},
        ScrubCase{"web-view frame keeps its name", "handleClick@https://tauri.localhost/assets/index.js:10:7",
                  "handleClick@index.js:10:7"},
        ScrubCase{"web-view frame with other address", "load@corvanta://app/data.bin", "load@[path]"},
        ScrubCase{"anonymous web-view frame", "@http://127.0.0.1:5173/src/main.tsx:3:1", "@main.tsx:3:1"},
        ScrubCase{"invalid utf-8 repaired", "bad\xFF\xC3 byte", "bad\xEF\xBF\xBD\xEF\xBF\xBD byte"},
        ScrubCase{"secrets: data root first", "open /home/maren/.local/share/Tarnwick/events.json failed",
                  "open [path] failed", true},
        ScrubCase{"secrets: home with space in path", "/home/maren/My Photos/a.txt", "[path] [path]", true},
        ScrubCase{"secrets: user and host names", "maren on studio-pc (maren's)", "[user] on [host] ([user]'s)",
                  true},
        ScrubCase{"secrets: names not inside longer words", "marena xmaren Studio-PCs", "marena xmaren Studio-PCs",
                  true},
        ScrubCase{"secrets: home not inside a longer name", "/home/marenx", "[path]", true}),
    [](const auto& info) {
        std::string n;
        for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// The user's name and the host name in any letter case, also where joined
// to other text by "-", "_", ".", digits or a percent escape; never inside a
// longer run of letters, so short real names leave ordinary words alone.
struct NameCase {
    const char* user;
    const char* host;
    std::string input;
    std::string expected;
};

TEST(ScrubNames, AnyLetterCaseJoinedOrEncodedButNeverInsideALongerWord) {
    const NameCase cases[] = {
        {"jdoe", "studio-pc", "JDOE Jdoe jDoE jdoe", "[user] [user] [user] [user]"},
        {"jdoe", "studio-pc", "jdoe-laptop jdoe_2 jdoe2 2jdoe x.jdoe.y jdoe's", "[user]-laptop [user]_2 [user]2 2[user] x.[user].y [user]'s"},
        {"jdoe", "studio-pc", "file%3A%2F%2F%2Fhome%2Fjdoe%2Fx %2fJDOE%2F C:%5CUsers%5CJdoe", "file%3A%2F%2F%2Fhome%2F[user]%2Fx %2f[user]%2F C:%5CUsers%5C[user]"},
        {"jdoe", "studio-pc", "jdoex xjdoe ajdoeb JDOES jdoe\xC3\xA9 \xC3\xA9jdoe", "jdoex xjdoe ajdoeb JDOES jdoe\xC3\xA9 \xC3\xA9jdoe"},
        {"jdoe", "studio-pc", "\xE2\x80\x9Cjdoe\xE2\x80\x9D \xC2\xABJdoe\xC2\xBB jdoe\xE2\x80\x99s", "\xE2\x80\x9C[user]\xE2\x80\x9D \xC2\xAB[user]\xC2\xBB [user]\xE2\x80\x99s"},
        {"jdoe", "studio-pc", "STUDIO-PC Studio-PC.local studio-pc2 (studio-pc)", "[host] [host].local [host]2 ([host])"},
        // Letters of the scripts written without spaces between words, their
        // punctuation (full-width forms) and emoji join a name to other text
        // as "-" does; a Latin, Greek or Cyrillic letter continues its word.
        {"jdoe", "studio-pc", "用户名：jdoe，主机：STUDIO-PC。（Jdoe）", "用户名：[user]，主机：[host]。（[user]）"},
        {"jdoe", "studio-pc", "jdoeさん jdoe的电脑 jdoe님의 ジェイjdoe กับjdoe jdoe😀 👍JDOE", "[user]さん [user]的电脑 [user]님의 ジェイ[user] กับ[user] [user]😀 👍[user]"},
        {"jdoe", "studio-pc", "jdoeα jdoeя ｊdoe jdoeｓ", "jdoeα jdoeя ｊdoe jdoeｓ"},
        // The longer name first: a host named after its user is the host.
        {"jdoe", "jdoe-laptop", "JDOE-LAPTOP.local jdoe-desktop", "[host].local [user]-desktop"},
        // Short real names: the name alone, or joined, but not the words
        // that hold it.
        {"al", "ann", "Al al. AL-2 al_x al2", "[user] [user]. [user]-2 [user]_x [user]2"},
        {"al", "ann", "Alan hall salt ALBUM legal, et alia", "Alan hall salt ALBUM legal, et alia"},
        {"al", "ann", "Málaga ALÉ Ålborg", "Málaga ALÉ Ålborg"},
        {"al", "ann", "Ann's ANN-3 ann.", "[host]'s [host]-3 [host]."},
        {"al", "ann", "annual Joanne planning ANNOUNCE", "annual Joanne planning ANNOUNCE"},
        // Numbers written as 0x... are numbers, whatever letters they hold.
        {"ed", "bead", "at address 0x7f3ed2a1 (0xED) 0xbead", "at address 0x7f3ed2a1 (0xED) 0xbead"},
        {"ed", "bead", "Ed ed2 ED-1 bead7 10ed", "[user] [user]2 [user]-1 [host]7 10[user]"},
    };
    for (const NameCase& c : cases) {
        ScrubSecrets secrets{"", "", c.user, c.host};
        EXPECT_EQ(scrub_text(c.input, secrets), c.expected) << c.user << "/" << c.host << ": " << c.input;
    }
}

// The home folder and the data root count written with percent escapes too
// (as in a file address), in either letter case of the hex digits, whatever
// characters are escaped, and also where the folder holds no user name.
TEST(ScrubFolders, PercentEncodedFoldersAreReplacedToo) {
    struct Case {
        const char* home;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/people/x42", "%2Fsrv%2Fpeople%2Fx42%2Fa", "~%2Fa"},
        {"/srv/people/x42", "%2fsrv%2fpeople%2fx42%2fa %2Fsrv%2Fpeople%2Fx42", "~%2fa ~"},
        {"/srv/people/x42", "file%3A%2F%2F%2Fsrv%2Fpeople%2Fx42%2FGala%20day", "file%3A%2F%2F~%2FGala%20day"},
        {"/srv/people/x42", "%2F%73rv%2fpeople/x42%2Fa", "~%2Fa"},
        {"/srv/people/x42", "/srv/people/x42%2Fa (/srv/people/x42)", "~%2Fa (~)"},
        // Not inside a longer folder name, escaped or not.
        {"/srv/people/x42", "%2Fsrv%2Fpeople%2Fx420%2Fa %2Fsrv%2Fpeople%2Fx42%62 %2Fsrv%2Fpeople%2Fx4",
         "%2Fsrv%2Fpeople%2Fx420%2Fa %2Fsrv%2Fpeople%2Fx42%62 %2Fsrv%2Fpeople%2Fx4"},
        // Letters beyond ASCII, escaped byte by byte.
        {"/home/j\xC3\xB6rg", "%2Fhome%2Fj%C3%B6rg%2Fx %2Fhome%2Fj%c3%b6rg", "~%2Fx ~"},
        {"/home/j\xC3\xB6rg", "%2Fhome%2Fj%C3%B7rg", "%2Fhome%2Fj%C3%B7rg"},
    };
    for (const Case& c : cases) {
        ScrubSecrets secrets{"/var/lib/studio", c.home, "jdoe", "studio-pc"};
        EXPECT_EQ(scrub_text(c.input, secrets), c.expected) << c.home << ": " << c.input;
    }
    ScrubSecrets with_root{"/srv/people/x42/.local/share/Corvanta", "/srv/people/x42", "jdoe", "studio-pc"};
    EXPECT_EQ(scrub_text("%2Fsrv%2Fpeople%2Fx42%2F.local%2Fshare%2FCorvanta%2Fevents.json %2Fsrv%2Fpeople%2Fx42",
                         with_root),
              "[data]%2Fevents.json ~");
    // A long run of near misses (a file address repeated) is scrubbed at
    // once; only the last one is the home folder.
    const std::string near_miss = "%2Fsrv%2Fpeople%2Fx4";
    std::string text, expected;
    for (int i = 0; i < 20000; ++i) text += near_miss;
    expected = text.substr(near_miss.size()) + "~";
    text += "2";
    const auto start = thread_cpu_now();
    const std::string scrubbed = scrub_text(text, with_root);
    EXPECT_LT(thread_cpu_now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(scrubbed == expected) << scrubbed.substr(scrubbed.size() - 40);
}

// A host name given as a full domain name: its own part (before the first
// dot) is the host wherever it stands alone, not the user's name and more.
TEST(ScrubNames, TheHostsShortNameIsTheHost) {
    struct Case {
        const char* host;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"jdoe-laptop.corp.example", "jdoe-laptop JDOE-LAPTOP.local (jdoe-laptop)", "[host] [host].local ([host])"},
        {"jdoe-laptop.corp.example", "jdoe-laptop.corp.example jdoe-desktop jdoe", "[host] [user]-desktop [user]"},
        {"jdoe-laptop.corp.example", "jdoe-laptopx jdoe-laptop2", "[user]-laptopx [host]2"},
        {"studio.corp.example", "Studio studios studio-pc", "[host] studios [host]-pc"},
        // A short name that tells nothing is left alone, as a host name would be.
        {"x.corp.example", "x.corp.example x y", "[host] x y"},
        {"localhost.localdomain", "localhost localhost.localdomain", "localhost [host]"},
    };
    for (const Case& c : cases) {
        ScrubSecrets secrets{"", "", "jdoe", c.host};
        EXPECT_EQ(scrub_text(c.input, secrets), c.expected) << c.host << ": " << c.input;
    }
}

// A long text whose names stand between digits, all in one run of letters
// and digits (or all in one hex number): each run is looked at once, not
// once per name in it, so a page error or a note of some hundred kilobytes
// is scrubbed at once (it took seconds, growing with the square of the
// length).
TEST(ScrubNames, ALongRunOfNamesIsScrubbedInLinearTime) {
    struct Case {
        const char* user;
        const char* start;  // once, before the repeated unit
        std::string unit;
        std::string scrubbed_unit;
    };
    const Case cases[] = {
        {"jdoe", "", "1jdoe", "1[user]"},
        {"ed", "", "ed1", "[user]1"},     // a name of hex letters in a run of hex digits
        {"ed", "0x", "1ed", "1ed"},       // one long hex number: no name in it
    };
    for (const Case& c : cases) {
        std::string text = c.start, expected = c.start;
        for (int i = 0; i < 80000; ++i) {
            text += c.unit;
            expected += c.scrubbed_unit;
        }
        const auto start = thread_cpu_now();
        const std::string scrubbed = scrub_text(text, ScrubSecrets{"", "", c.user, "studio-pc"});
        const auto took = thread_cpu_now() - start;
        EXPECT_TRUE(scrubbed == expected) << c.user << " in " << c.start << c.unit << "...";
        EXPECT_LT(took, std::chrono::seconds(2)) << c.user << " in " << c.start << c.unit << "...";
    }
}

TEST(ScrubWord, AppliesTheFirstMatchingRule) {
    EXPECT_EQ(scrub_word("x@y.z"), "[email]");
    EXPECT_EQ(scrub_word("main.rs"), "main.rs");
    EXPECT_EQ(scrub_word("/a/b.nef"), "[path]");
    EXPECT_EQ(scrub_word("word"), "word");
}

TEST(TruncateUtf8, CutsOnlyWholeCharacters) {
    std::string ascii(2001, 'a');
    EXPECT_EQ(truncate_utf8(ascii, 2000), std::string(2000, 'a'));
    std::string two_byte = std::string(1999, 'a') + "\xC3\xA9";  // its 2000th byte is inside the last character
    EXPECT_EQ(truncate_utf8(two_byte, 2000), std::string(1999, 'a'));
    EXPECT_EQ(truncate_utf8("\xE2\x82\xAC", 2), "");
    EXPECT_EQ(truncate_utf8("abc", 3), "abc");
}

}  // namespace
}  // namespace corvanta
