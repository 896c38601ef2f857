// The SGML parser against a sink that writes every event as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prefs.h"
#include "html/dtd.h"
#include "html/parser.h"

namespace {

// Events: characters are gathered into runs; tags are written as <TAG a=v>
// (attribute names in table spelling, "a" alone when it had no value), end
// tags as </TAG>, entities as &name;.
struct RecordingSink : MarkupSink {
  std::string events;
  bool freed = false;
  int32_t aborted = 1;
  int blocks = 0;
};

RecordingSink* rec(MarkupSink* s) { return static_cast<RecordingSink*>(s); }

const MarkupSinkClass RECORDING_CLASS = {
    "test",
    [](MarkupSink* s) { rec(s)->freed = true; },
    [](MarkupSink* s, int32_t code) { rec(s)->aborted = code; },
    [](MarkupSink* s, int32_t c) { rec(s)->events += char(c); },
    [](MarkupSink* s, const char* t) { rec(s)->events += t; },
    [](MarkupSink* s, const char* t, int32_t n) { rec(s)->events.append(t, size_t(n)); },
    [](MarkupSink* s, int32_t tag, const int32_t* present, const char* const* values) {
      const TagInfo& info = html_dtd.tags[tag];
      std::string& out = rec(s)->events;
      out += "<";
      out += info.name;
      for (int32_t i = 0; i < info.attribute_count; ++i) {
        if (!present[i]) continue;
        out += " ";
        out += info.attributes[i];
        if (values[i]) {
          out += "=";
          out += values[i];
        }
      }
      out += ">";
    },
    [](MarkupSink* s, int32_t tag) {
      rec(s)->events += "</";
      rec(s)->events += html_dtd.tags[tag].name;
      rec(s)->events += ">";
    },
    [](MarkupSink* s, int32_t e) {
      rec(s)->events += "&";
      std::string_view name = html_dtd.entity_names[e];
      if (name.ends_with(';')) name.remove_suffix(1);
      rec(s)->events += name;
      rec(s)->events += ";";
    },
    [](MarkupSink* s) { ++rec(s)->blocks; },
};

// Parses `input` cut into blocks of `block` bytes (0: one block).
std::string parse(const std::string& input, size_t block = 0) {
  RecordingSink sink;
  sink.cls = &RECORDING_CLASS;
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, &sink, 0);
  if (block == 0) block = input.size() ? input.size() : 1;
  for (size_t i = 0; i < input.size(); i += block)
    sgml_parse_block(p, input.data() + i, int32_t(std::min(block, input.size() - i)));
  sgml_parser_end(p);
  EXPECT_TRUE(sink.freed);
  return sink.events;
}

struct Case {
  const char* input;
  const char* events;
};

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, GivesTheEvents) {
  const Case& c = GetParam();
  EXPECT_EQ(parse(c.input), c.events) << "input: " << c.input;
}

const Case CASES[] = {
    // A tag name starts with a letter; any other '<' is text. A '?' or
    // a '!' still starts markup that is skipped.
    {"a < b>c", "a < b>c"},
    {"a < b", "a < b"},
    {"zpipe < in > out", "zpipe < in > out"},
    {"x <= 3, 2<3, <> <<b>", "x <= 3, 2<3, <> <<B>"},
    {"<?xml version=\"1.0\"?>a", "a"},
    {"a <\tb", "a <\tb"},
    // Named references in text.
    {"&amp;x", "&amp;x"},
    {"&amp b", "&amp;b"},
    {"&foo;", "&foo;"},
    {"&;", "&;"},
    {"&AElig;&aelig;", "&AElig;&aelig;"},
    {"&Amp;", "&Amp;"},
    // Every named reference of HTML; names known without ';' also
    // without it, others only with it.
    {"&rsquo;&mdash;&hellip;", "&rsquo;&mdash;&hellip;"},
    {"&para x&trade y", "&para;x&trade;y"},
    {"&hellip x", "&hellip x"},
    // A character beyond ASCII after a reference is kept whole.
    {"&amp\xc3\xa9&#65\xe2\x80\x94", "&amp;\xc3\xa9" "A\xe2\x80\x94"},
    {"<a href=\"&amp\xc3\xa9\">", "<A HREF=&\xc3\xa9>"},
    {"&CounterClockwiseContourIntegral;", "&CounterClockwiseContourIntegral;"},
    {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
    // Numeric references: any character in decimal or hex, nothing for 0
    // or no digits, U+FFFD for what is no character, 128-159 as the
    // Windows Latin-1 page has them.
    {"&#65;", "A"},
    {"&#;x", "x"},
    {"&#300;", "\xc4\xac"},
    {"&#0;", ""},
    {"&#x2014;&#X41;&#8217;", "\xe2\x80\x94" "A" "\xe2\x80\x99"},
    {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
    {"&#xD800;&#x110000;&#99999999999999999999;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"&#149;&#x80;", "\xe2\x80\xa2\xe2\x82\xac"},
    {"&#65<b>", "A<B>"},
    {"&amp<b>", "&amp;<B>"},
    // References in values: replaced, unknown ones kept as typed.
    {"<a href=\"x&amp;y\">", "<A HREF=x&y>"},
    {"<a href=\"&#65;\">", "<A HREF=A>"},
    {"<a href=\"a&foo;b\">", "<A HREF=a&foo;b>"},
    {"<a href=x&amp;y>", "<A HREF=x&y>"},
    {"<a href=x&amp>t", "<A HREF=x&>t"},
    {"<a href=\"x&amp\">t", "<A HREF=x&>t"},
    {"<a href=\"&#x2019;&hellip;&lsquo\">", "<A HREF=\xe2\x80\x99\xe2\x80\xa6&lsquo>"},
    {"<a href=\"?a=1&copy=2&reg;\">", "<A HREF=?a=1&copy=2\xc2\xae>"},
    // Attributes: case folded lookup, no value, unknown ones dropped.
    {"<IMG SRC=a.gif ISMAP Bogus=1 alt=\"two words\">", "<IMG ALT=two words ISMAP SRC=a.gif>"},
    {"<img src = \"x\" >", "<IMG SRC=x>"},
    {"<img src=>", "<IMG SRC>"},
    // Single quotes delimit a value as double quotes do, and each kind may
    // stand inside the other; a backslash is an ordinary byte.
    {"<img src='a.gif' alt='two words'>", "<IMG ALT=two words SRC=a.gif>"},
    {"<a href='x.html'>t</a>", "<A HREF=x.html>t</A>"},
    {"<img alt='say \"hi\"' src=\"it's.gif\">", "<IMG ALT=say \"hi\" SRC=it's.gif>"},
    {"<a href='x&amp;y'>", "<A HREF=x&y>"},
    {"<img alt='a>b'>", "<IMG ALT=a>b'>"},
    {"<img src='' alt=\"\">", "<IMG ALT= SRC=>"},
    {"<img src=\\back\\slash>", "<IMG SRC=\\back\\slash>"},
    // Quoted values end at '>' unless Strict_HTML is on.
    {"<img alt=\"a>b\">", "<IMG ALT=a>b\">"},
    // Literal content: markup is text until the right end tag.
    {"<xmp><b>&amp;</xmp>", "<XMP><b>&amp;</XMP>"},
    {"<xmp>a</xmp >b</XmP>", "<XMP>a</xmp >b</XMP>"},
    {"<xmp>a</xm</xmp>", "<XMP>a</xm</xmp>"},
    {"<listing>x</listing>y", "<LISTING>x</LISTING>y"},
    {"<style>p{} <b>&amp;</style>x", "<STYLE>p{} <b>&amp;</STYLE>x"},
    {"<script>if (a<b) x(\"</p>\")</SCRIPT>y", "<SCRIPT>if (a<b) x(\"</p>\")</SCRIPT>y"},
    {"<template><img src=x></template>z", "<TEMPLATE><img src=x></TEMPLATE>z"},
    {"<noscript>n</noscript>", "n"},
    // Empty tags written the XHTML way.
    {"a<br/>b<hr />c", "a<BR>b<HR>c"},
    {"<img src=\"x\"/><input value=v />", "<IMG SRC=x><INPUT VALUE=v>"},
    // Comments and declarations.
    {"a<!-- c -->b", "ab"},
    {"a<!-- one -- -- two -->b", "ab"},
    {"a<!-- x --  >b", "ab"},
    {"<!DOCTYPE html PUBLIC \"x\">t", "t"},
    {"a<!>b", "ab"},
    {"a<!-x>b", "ab"},
    {"a<!-- unterminated", "a"},
    // Unknown tags are skipped to '>'.
    {"a<blink class=x>b</blink>c", "abc"},
    {"a<div class=x align=center>b</div>c", "a<DIV ALIGN=center>b</DIV>c"},
    {"a<frob>b", "ab"},
    // End tags of empty tags are ignored; untracked ones always pass.
    {"<td>a</td><br></br><img></img>", "<TD>a<BR><IMG>"},
    {"</p>x", "</P>x"},
    {"<b>x</b></b>", "<B>x</B></B>"},
    // An end tag closes everything opened inside it; one that closes
    // nothing is dropped.
    {"<ul><li>x</ol></ul>", "<UL><LI>x</UL>"},
    {"<h1><a>x</h1>y", "<H1><A>x</A></H1>y"},
    {"<h1>x</>y", "<H1>x</H1>y"},
    {"</h2>x", "x"},
    // At the end of the input nothing is closed.
    {"<ul><li>x", "<UL><LI>x"},
    // Truncated tags.
    {"<img src=\"abc", ""},
    {"<a href=x", ""},
    // Text the input ends in is kept: a '<' no tag followed, an end
    // tag of literal content begun, a reference with nothing after it.
    {"text<", "text<"},
    {"if a<", "if a<"},
    {"text<b", "text"},
    {"text</", "text"},
    {"<xmp>a</xm", "<XMP>a</xm"},
    {"<xmp>a<", "<XMP>a<"},
    {"text&am", "text&am"},
    {"AT&", "AT&"},
    {"&amp", "&amp;"},
    {"&copy", "&copy;"},
    {"&#65", "A"},
    {"&#", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ParserCases, ::testing::ValuesIn(CASES));

TEST(Parser, StrictHtmlKeepsGreaterThanInQuotedValues) {
  prefs.strict_html = true;
  std::string events = parse("<img alt=\"a>b\" src=x>t");
  prefs.strict_html = false;
  EXPECT_EQ(events, "<IMG ALT=a>b SRC=x>t");
}

TEST(Parser, QuotedValuesStopGrowingAtTheCap) {
  std::string value(5000, 'v');
  std::string events = parse("<img alt=\"" + value + "\">");
  EXPECT_EQ(events, "<IMG ALT=" + std::string(SGML_QUOTED_VALUE_MAX + 1, 'v') + ">");
}

TEST(Parser, AnyBlockSplitGivesTheSameEvents) {
  const std::string page =
      "<!DOCTYPE x><html><head><title>T &amp; t</title></head><body bgcolor=\"#ffffff\">"
      "<h1 id=a>Head</h1><p align=center>Text &lt;with&gt; &#65;&#66; refs &unknown; here."
      "<a href=\"x.html?a=1&amp;b=2\" name=n>link</a><!-- a -- -- b --><xmp><b>lit</b></XMP>"
      "<ul><li>one<li>two</ol></ul><table border><tr><td rowspan=2>c</td></tr></table>"
      "<img src=\\x.gif\\ alt=\"a>b\"></body></html>";
  std::string whole = parse(page);
  for (size_t block = 1; block <= 17; ++block) EXPECT_EQ(parse(page, block), whole) << "block " << block;
}

TEST(Parser, TagSplitInsideItsNameIsOneTag) {
  RecordingSink sink;
  sink.cls = &RECORDING_CLASS;
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, &sink, 0);
  sgml_parse_block(p, "x<BLOCKQ", 8);
  sgml_parse_block(p, "UOTE>y", 6);
  EXPECT_EQ(sink.blocks, 2);
  sgml_parser_end(p);
  EXPECT_EQ(sink.events, "x<BLOCKQUOTE>y");
}

TEST(Parser, SinkWithoutPutBlockGetsCharacters) {
  MarkupSinkClass by_char = RECORDING_CLASS;
  by_char.put_block = nullptr;
  by_char.block_done = nullptr;
  RecordingSink sink;
  sink.cls = &by_char;
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, &sink, 0);
  std::string page = "plain text <b>bold</b> &amp; more";
  sgml_parse_block(p, page.data(), int32_t(page.size()));
  sgml_parser_end(p);
  EXPECT_EQ(sink.events, "plain text <B>bold</B> &amp; more");
}

TEST(Parser, AbortPassesTheCode) {
  RecordingSink sink;
  sink.cls = &RECORDING_CLASS;
  SgmlParser* p = sgml_parser_new(nullptr, &html_dtd, &sink, 0);
  sgml_parse_block(p, "<b>x", 4);
  sgml_parser_abort(p, -10000);
  EXPECT_EQ(sink.aborted, -10000);
  EXPECT_FALSE(sink.freed);
}

TEST(Parser, DeepNestingAndLongNamesStayCheap) {
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<h1>";
  for (int i = 0; i < 100000; ++i) page += "</h2>";
  page += "</h1>";
  std::string events = parse(page);
  EXPECT_EQ(events.size(), size_t(100000 * 4 + 5));
  std::string names = "<" + std::string(1 << 20, 'a') + ">x&" + std::string(1 << 16, 'b');
  EXPECT_EQ(parse(names).substr(0, 1), "x");
}

TEST(Parser, NulBytesAreText) {
  std::string page("a\0b<b\0>c", 8);
  EXPECT_EQ(parse(page), std::string("a\0b<B>c", 7));
}

TEST(Dtd, TableIsSortedAndComplete) {
  ASSERT_EQ(html_dtd.tag_count, 83);
  ASSERT_GT(html_dtd.entity_count, 2200);
  for (int32_t i = 0; i < html_dtd.tag_count; ++i) EXPECT_EQ(dtd_find_tag(&html_dtd, html_dtd.tags[i].name), i);
  for (int32_t i = 0; i < html_dtd.entity_count; ++i)
    EXPECT_EQ(dtd_find_entity(&html_dtd, html_dtd.entity_names[i]), i);
  EXPECT_EQ(dtd_find_tag(&html_dtd, "blockquote"), TAG_BLOCKQUOTE);
  EXPECT_EQ(dtd_find_tag(&html_dtd, "XMP"), TAG_XMP);
  EXPECT_EQ(dtd_find_tag(&html_dtd, "DIV"), TAG_DIV);
  EXPECT_EQ(dtd_find_tag(&html_dtd, "SPAN"), TAG_SPAN);
  EXPECT_EQ(dtd_find_tag(&html_dtd, "NAV"), -1);
  EXPECT_EQ(std::string(html_dtd.entity_texts[dtd_find_entity(&html_dtd, "trade")]), "\xe2\x84\xa2");
  EXPECT_EQ(std::string(html_dtd.entity_texts[dtd_find_entity(&html_dtd, "shy")]), "");
  EXPECT_EQ(std::string(html_dtd.entity_texts[dtd_find_entity(&html_dtd, "nbsp")]), "\xc2\xa0");
  EXPECT_EQ(std::string(html_dtd.entity_texts[dtd_find_reference(&html_dtd, "mdash", true)]), "\xe2\x80\x94");
  EXPECT_EQ(dtd_find_reference(&html_dtd, "mdash", false), -1);
  EXPECT_EQ(dtd_find_attribute(&html_dtd.tags[TAG_IMG], "usemap"), ATTR_IMG_USEMAP);
  EXPECT_EQ(dtd_find_attribute(&html_dtd.tags[TAG_INPUT], "Value"), ATTR_INPUT_VALUE);
}

}  // namespace
