// Character sets: which one a document is read in, its bytes as UTF-8 in
// pieces of any size, and text sent back in a page's set.
#include <gtest/gtest.h>

#include <string>

#include "core/strings.h"
#include "load/charset.h"

namespace {

struct Decoded {
  std::string text, charset;
  CharsetSource source;
};

// Decodes `bytes` fed in pieces of `piece` bytes (0: one piece).
Decoded decode(const std::string& bytes, const char* declared = "", size_t piece = 0,
               const char* fallback = "iso-8859-1") {
  TextDecoder* d = text_decoder_new(declared, fallback);
  Decoded out;
  if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
  for (size_t i = 0; i < bytes.size(); i += piece)
    text_decoder_put(d, bytes.data() + i, std::min(piece, bytes.size() - i), out.text);
  text_decoder_finish(d, out.text);
  out.charset = text_decoder_charset(d);
  out.source = text_decoder_source(d);
  text_decoder_free(d);
  return out;
}

const std::string EURO_UTF8 = "\xe2\x82\xac";
const std::string FFFD = "\xef\xbf\xbd";

TEST(Charset, TheSetComesFromServerMarkMetaOrTheBytes) {
  struct Case {
    std::string bytes;
    const char* declared;
    std::string text;
    const char* charset;
    CharsetSource source;
  };
  const std::string pad(1100, ' ');
  const Case cases[] = {
      // A Latin-1 page reads as it always did, 0x80-0x9F as Windows Latin-1.
      {"caf\xe9 \x95 \x80", "", "caf\xc3\xa9 \xe2\x80\xa2 " + EURO_UTF8, "windows-1252", CharsetSource::FALLBACK},
      {"caf\xc3\xa9 " + EURO_UTF8, "", "caf\xc3\xa9 " + EURO_UTF8, "UTF-8", CharsetSource::UTF8_CHECK},
      {"plain", "", "plain", "windows-1252", CharsetSource::FALLBACK},
      // The server's word, with Latin-1 labels read as Windows Latin-1.
      {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9", "windows-1252", CharsetSource::DECLARED},
      {"caf\xc3\xa9", "\"utf-8\"", "caf\xc3\xa9", "UTF-8", CharsetSource::DECLARED},
      {"\xcf\xf0\xe8", "windows-1251", "\xd0\x9f\xd1\x80\xd0\xb8", "windows-1251", CharsetSource::DECLARED},
      {"\x82\xa0", "x-sjis", "\xe3\x81\x82", "Shift_JIS", CharsetSource::DECLARED},
      // A byte-order mark is taken off and wins over a server's label.
      {"\xef\xbb\xbfx\xc3\xa9", "iso-8859-1", "x\xc3\xa9", "UTF-8", CharsetSource::BYTE_ORDER_MARK},
      {std::string("\xff\xfe<\0\xe9\0", 6), "", "<\xc3\xa9", "UTF-16LE", CharsetSource::BYTE_ORDER_MARK},
      // META in the first 1024 bytes, in both forms; unknown labels and
      // those that do not keep ASCII are passed over.
      {"<meta charset=\"koi8-r\"><p>\xf0", "", "<meta charset=\"koi8-r\"><p>\xd0\x9f", "KOI8-R", CharsetSource::META},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">\xe9", "",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">" + FFFD, "UTF-8",
       CharsetSource::META},
      {"<meta charset=no-such-set>\xe9", "", "<meta charset=no-such-set>\xc3\xa9", "windows-1252",
       CharsetSource::FALLBACK},
      {"<meta charset=utf-7>+AOk-", "", "<meta charset=utf-7>+AOk-", "windows-1252", CharsetSource::FALLBACK},
      {"<meta charset=ibm037>x", "", "<meta charset=ibm037>x", "windows-1252", CharsetSource::FALLBACK},
      {"<meta charset=utf-16>\xc3\xa9", "", "<meta charset=utf-16>\xc3\xa9", "UTF-8", CharsetSource::META},
      {"<!-- <meta charset=koi8-r> --><p>\xe9", "", "<!-- <meta charset=koi8-r> --><p>\xc3\xa9", "windows-1252",
       CharsetSource::FALLBACK},
      {pad + "<meta charset=koi8-r>\xf0", "", pad + "<meta charset=koi8-r>\xc3\xb0", "windows-1252",
       CharsetSource::FALLBACK},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
      Decoded d = decode(c.bytes, c.declared, piece);
      EXPECT_EQ(d.text, c.text) << c.bytes << " in pieces of " << piece;
      EXPECT_EQ(d.charset, c.charset) << c.bytes;
      EXPECT_EQ(int(d.source), int(c.source)) << c.bytes;
    }
  }
}

TEST(Charset, DefaultCharacterSetIsTheFallbackForWhatIsNotUtf8) {
  EXPECT_EQ(decode("\xf0", "", 0, "koi8-r").text, "\xd0\x9f");
  EXPECT_EQ(decode("\xe9", "", 0, "").charset, "windows-1252");
  EXPECT_EQ(decode("\xe9", "", 0, "utf-8").charset, "windows-1252");
}

// Broken UTF-8: each bad sequence becomes U+FFFD (one per longest valid
// start), wherever the pieces are cut, and what follows is read again.
TEST(Charset, BrokenUtf8GivesReplacementCharactersAtEveryCut) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"a\xc0\xaf" "b", "a" + FFFD + FFFD + "b"},           // overlong '/'
      {"a\xe0\x80\xaf" "b", "a" + FFFD + FFFD + FFFD + "b"},  // overlong, three bytes
      {"a\x80\xbf" "b", "a" + FFFD + FFFD + "b"},           // lone continuation bytes
      {"a\xed\xa0\x80" "b", "a" + FFFD + FFFD + FFFD + "b"},  // a surrogate
      {"a\xf4\x90\x80\x80" "b", "a" + FFFD + FFFD + FFFD + FFFD + "b"},  // past U+10FFFF
      {"a\xf0\x9f\x98" "b", "a" + FFFD + "b"},              // four bytes cut short
      {"a\xf0\x9f\x98\x80" "b", "a\xf0\x9f\x98\x80" "b"},   // and whole
      {"a\xe2\x82", "a" + FFFD},                             // cut at the end
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      EXPECT_EQ(decode(c.bytes, "utf-8", piece).text, c.text) << "pieces of " << piece;
      // Undeclared, once the start of the page has shown it to be UTF-8,
      // later bad bytes are read the same way.
      std::string start = "\xc3\xa9" + std::string(1100, 'x');
      EXPECT_EQ(decode(start + c.bytes, "", piece).text, start + c.text) << "pieces of " << piece;
    }
  }
}

TEST(Charset, FourByteCharactersSurviveEveryBlockBoundary) {
  std::string page;
  for (int i = 0; i < 300; ++i) page += "x\xf0\x9f\x98\x80\xe2\x80\x94\xc3\xa9";
  for (size_t piece : {1, 2, 3, 5, 4096}) {
    Decoded d = decode(page, "", piece);
    EXPECT_EQ(d.text, page) << piece;
    EXPECT_EQ(d.charset, "UTF-8");
  }
}

TEST(Charset, MetaLabelsAreReadAsWritten) {
  EXPECT_EQ(meta_charset_label("<meta charset='ISO-8859-2'>"), "ISO-8859-2");
  EXPECT_EQ(meta_charset_label("<meta content=\"text/html;charset=koi8-r\" http-equiv=content-type>"), "koi8-r");
  EXPECT_EQ(meta_charset_label("<meta http-equiv=refresh content=\"5; charset=x\">"), "");
  EXPECT_EQ(meta_charset_label("<metal charset=x>"), "");
  EXPECT_EQ(meta_charset_label("<meta charset"), "");
  EXPECT_EQ(meta_charset_label("<meta charset=\"utf-8>text> more>"), "");
}

TEST(Charset, AMetaValueLeftOpenGivesTheSameSetWhereverThePageIsCut) {
  // The quote after charset= is never closed, so it names no set: the
  // bytes decide, the same whether the page arrives whole or in pieces
  // that end after a '>' inside that value.
  std::string page = "a hct<emaf-9\"<meta charset=\"utf-8\xe0\xc1\xc3\x8b\x96\x8b\x93\x9a>"
                     "\xce\x9a\xce\xb1 \xe2\x80\x94 \xe2\x80\x9cn\xe2\x80\x9d</t><title>x</title>";
  std::string whole = decode(page, "", 0).charset;
  EXPECT_EQ(whole, "windows-1252");  // the bytes after the quote are not UTF-8
  for (size_t piece : {1, 7, 33, 64}) EXPECT_EQ(decode(page, "", piece).charset, whole) << "pieces of " << piece;
}

TEST(Charset, TextGoesBackInThePageSetWithReferencesForTheRest) {
  struct Case {
    std::string utf8;
    const char* charset;
    std::string bytes;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "iso-8859-1", "caf\xe9"},
      {"caf\xc3\xa9", "utf-8", "caf\xc3\xa9"},
      {EURO_UTF8 + "\xe2\x80\xa2", "windows-1252", "\x80\x95"},
      {"\xe2\x80\x94\xd0\x96", "iso-8859-1", "\x97&#1046;"},
      {"\xf0\x9f\x98\x80", "windows-1252", "&#128512;"},
      {"\xd0\x96", "koi8-r", "\xf6"},
      {"plain", "no-such-set", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_encode(c.utf8, c.charset), c.bytes) << c.charset;
}

TEST(Utf8, CutsNeverSplitACharacter) {
  std::string s = "ab\xe2\x80\x94";
  utf8_cut(s, 4);
  EXPECT_EQ(s, "ab");
  s = "ab\xe2\x80";  // already cut short
  utf8_cut(s, 10);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(utf8_count("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(utf8_prefix_bytes("a\xc3\xa9z", 2), 3u);
  EXPECT_EQ(utf8_char_start("a\xc3\xa9z", 2), 1u);
}

}  // namespace
