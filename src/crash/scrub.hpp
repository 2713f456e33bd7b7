#pragma once
// The privacy scrub and the byte cut that every text of a crash report goes
// through before it is stored or sent.

#include <string>
#include <string_view>

namespace corvanta {

// Texts of this computer replaced before a text is split into words: the
// data root by "[data]", the home folder by "~", the user name by "[user]"
// and the host name by "[host]", as is the host's own name before the first
// dot of a full domain name ("jdoe-laptop" of "jdoe-laptop.corp.example").
// Folder texts count where they stand before the end of a path component,
// also with any of their bytes written as a percent escape, as in a file
// address ("%2Fhome%2Fjdoe%2Fx"). Names count in any ASCII letter case, also
// where joined to other text by "-", "_", ".", digits or a percent escape
// ("jdoe-laptop", "JDOE_2", "%2Fjdoe", "jdoe的"), but never inside a longer
// run of Latin, Greek or Cyrillic letters ("al" stays in "Alan", "legal" and
// "Málaga") nor inside a number written "0x..." (an address).
struct ScrubSecrets {
    std::string data_root;
    std::string home;
    std::string user;
    std::string host;
};

// The secrets of this process: $HOME (else the passwd entry), the user name,
// the host name and the data root, looked up once.
const ScrubSecrets& process_scrub_secrets();

// Repairs invalid UTF-8 (one U+FFFD per maximal bad sequence), replaces the
// secrets, then replaces each word (maximal run of characters without the
// Unicode White_Space property) by `scrub_word` of it; white space is kept in
// place.
std::string scrub_text(std::string_view text, const ScrubSecrets& secrets);
std::string scrub_text(std::string_view text);  // with process_scrub_secrets()

// One word, no white space in it:
//  - a web-view stack frame "name@address" whose address holds "://" or
//    begins with "/" keeps its name, and its address is scrubbed like a path
//    (a source reference keeps its file part, anything else is "[path]");
//  - an at sign and a "." anywhere: "[email]";
//  - a source reference (".rs:", ".tsx:", ".ts:", ".js:", ".mjs:", ".cpp:",
//    ".hpp:", ".h:", ".cc:" inside, or ending in ".rs", ".tsx", ".cpp",
//    ".hpp", ".h", ".cc"; ASCII case ignored): the part after the last "/"
//    or "\", with its tail of closing quotes, brackets and commas;
//  - a photo extension inside, ":\" or ":/" inside, or a leading "/" or "\":
//    "[path]";
//  - any other word that still holds "/" or "\": "[path]";
//  - else unchanged.
std::string scrub_word(std::string_view word);

// The longest prefix of whole UTF-8 characters of at most `limit` bytes.
std::string truncate_utf8(std::string_view text, std::size_t limit);

}  // namespace corvanta
