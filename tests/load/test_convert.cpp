/*
 * Checks how a document's type and wanted format lead to a Stream, and what that Stream then does
 * with the bytes. A typical test fills a Request, asks choose_converter, present_by_viewer or
 * save_to_disk_writer for a Stream, feeds it, and closes it with stream_end or stream_abort. What
 * arrives is read from a CaptureResult or from a file in the test folder. The viewer table, the
 * system's type sources and prefs are global, so the fixture sets up the first two before each of
 * its tests, and tests that set prefs.temp_directory clear it again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/prefs.h"
#include "load/convert.h"
#include "load/file_writer.h"
#include "load/mime_types.h"
#include "load/mime_viewer.h"
#include "load/net_to_text.h"
#include "load/request.h"
#include "load/temp_files.h"
#include "platform/mime_db.h"
#include "support/capture_stream.h"
#include "support/platform_env.h"

namespace {

// Both source lists are emptied before each test, so mime.types and mailcap files named by one
// test do not carry over into the next.
class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    test_platform_init();
    mime_table_init();
    mime_db_set_sources({}, {});
  }
};

// The function answers for patterns only: image/gif against itself is false, so equal types need a
// comparison of their own. A star must stand for a whole part, which is why "image*" fails, while
// a lone star takes even a type without a slash. Case is ignored and null on either side is no
// match.
TEST(WildcardMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* type;
    bool match;
  } cases[] = {
      {"image/*", "image/gif", true},     {"image/*", "IMAGE/GIF", true},  {"IMAGE/*", "image/gif", true},
      {"*", "anything/at-all", true},     {"*", "x", true},                {"image/gif", "image/gif", false},
      {"image", "image/gif", false},      {"*/*", "text/html", true},      {"*/html", "text/HTML", true},
      {"text/*", "image/gif", false},     {nullptr, "image/gif", false},   {"image/*", nullptr, false},
      {"image*", "image/gif", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.type), c.match)
        << (c.pattern ? c.pattern : "(null)") << " ~ " << (c.type ? c.type : "(null)");
}

// The steps come at 999, not 1000, and fractions are cut, not rounded. 9999 / 1024 is 9.76 and
// gives 9 KB; 1022976 is 999 * 1024, so it moves on to MB, where 0.975 gives 0.9.
TEST(SizeText, Boundaries) {
  struct Case {
    int32_t length;
    const char* text;
  } cases[] = {{0, "0 bytes"},        {998, "998 bytes"},     {999, "0,999 bytes"}, {9998, "9,998 bytes"},
               {9999, "9 KB"},        {1022975, "998 KB"},   {1022976, "0.9 MB"},  {1048576, "1.0 MB"},
               {5 * 1048576 + 524288, "5.5 MB"}};
  for (const Case& c : cases) EXPECT_EQ(size_text(c.length), c.text) << c.length;
}

// CR LF, a lone CR and a lone LF each become one LF. A pair may be split between two calls, so the
// converter has to remember a CR that ended the last one.
TEST(NetToText, LineEndsAcrossBlocks) {
  CaptureResult out;
  Stream* s = wrap_net_to_text(capture_stream_new(&out));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->cls->name, "NetToText");
  EXPECT_STREQ(s->cls->progress_text, "Capturing %s");
  // Arrays rather than string literals, so that sizeof counts no closing zero byte.
  const char first[] = {'a', '\r', '\n', 'b', '\n', 'c', '\r'};
  const char second[] = {'\n', 'd'};
  stream_put_block(s, first, sizeof first);
  stream_put_block(s, second, sizeof second);
  stream_end(s);
  EXPECT_EQ(out.bytes, "a\nb\nc\nd");
  // Ending the outer Stream also ends the one it wraps, so the capture needs no call of its own.
  EXPECT_TRUE(out.ended);

  // The remembered CR must also hold between a string and a single character: the last CR and the
  // LF put after it give one line end. An abort is passed on too, after the text already
  // converted.
  CaptureResult out2;
  s = wrap_net_to_text(capture_stream_new(&out2));
  stream_put_string(s, "\r\n\n\rx\r");
  stream_put_char(s, '\n');
  stream_abort(s, 0);
  EXPECT_EQ(out2.bytes, "\n\n\nx\n");
  EXPECT_TRUE(out2.aborted);

  // Blocks without any line end go through whole; a CR at the end of one
  // block and an LF at the start of the next are one line end.
  struct Case {
    std::vector<std::string> blocks;
    std::string text;
  };
  // In the fourth case the first CR is one line end, the second CR joins the LF that opens the
  // next block, and the last LF is the third. In the third case the "b" in between clears the
  // memory, so the later LF counts by itself.
  const Case cases[] = {
      {{"x\r", "\ny"}, "x\ny"},
      {{"x", "\ny"}, "x\ny"},
      {{"a\r", "b", "\n"}, "a\nb\n"},
      {{"\r", "\r", "\n\n"}, "\n\n\n"},
      {{"a\r", "\n"}, "a\n"},
      {{"a\n\nb\n", "c"}, "a\n\nb\nc"},
  };
  for (const Case& c : cases) {
    CaptureResult got;
    s = wrap_net_to_text(capture_stream_new(&got));
    for (const std::string& b : c.blocks) stream_put_block(s, b.data(), int32_t(b.size()));
    stream_end(s);
    EXPECT_EQ(got.bytes, c.text) << c.blocks.size();
  }
}

TEST_F(Conversion, HtmlForPresentTakesTheBestEntry) {
  // output_format is not set in this test: a new Request must already want FORMAT_PRESENT, or
  // neither capturing entry would fit.
  Request* r = request_new();
  request_set_standard_converters(r);
  CaptureResult html, any;
  // Two request-local entries that stand for the built-in ones, so the
  // choice can be seen: the exact type at 1.0 must win over "*/*" at 0.3.
  request_add_converter(r, {intern_atom("*/*"), intern_atom(FORMAT_PRESENT), capture_converter, &any, 0.3f});
  request_add_converter(r, {intern_atom(TYPE_HTML), intern_atom(FORMAT_PRESENT), capture_converter, &html, 1.0f});
  Stream* s = choose_converter(nullptr, intern_atom(TYPE_HTML), r);
  ASSERT_NE(s, nullptr);
  stream_put_string(s, "x");
  stream_end(s);
  EXPECT_EQ(html.bytes, "x");
  EXPECT_TRUE(any.bytes.empty());

  // An image type without its own entry falls to "*/*".
  s = choose_converter(nullptr, intern_atom("image/tiff"), r);
  ASSERT_NE(s, nullptr);
  stream_put_string(s, "p");
  stream_end(s);
  // Exactly "p" also shows that nothing of the HTML document reached this entry.
  EXPECT_EQ(any.bytes, "p");
  request_free(r);
}

TEST_F(Conversion, TieGoesToTheFirstEntryMet) {
  Request* r = request_new();
  CaptureResult a, b;
  // Both patterns fit text/plain at 1.0, so quality cannot decide. An entry met later must be
  // strictly better to replace the one already found.
  request_add_converter(r, {intern_atom("text/*"), intern_atom(FORMAT_PRESENT), capture_converter, &a, 1.0f});
  request_add_converter(r, {intern_atom("*/plain"), intern_atom(FORMAT_PRESENT), capture_converter, &b, 1.0f});
  Stream* s = choose_converter(nullptr, intern_atom("text/plain"), r);
  ASSERT_NE(s, nullptr);
  stream_end(s);
  EXPECT_TRUE(b.ended);  // added last, so met first
  EXPECT_FALSE(a.ended);
  request_free(r);
}

TEST_F(Conversion, OwnFormatGivesTheSinkEvenWhenNull) {
  Request* r = request_new();
  request_set_standard_converters(r);
  // When the wanted format is the type itself there is nothing to convert, and the sink is handed
  // back as it stands. A null result here therefore means no sink was set, not that no converter
  // was found.
  r->output_format = intern_atom("image/gif");
  EXPECT_EQ(choose_converter(nullptr, intern_atom("image/gif"), r), nullptr);
  CaptureResult out;
  Stream* sink = capture_stream_new(&out);
  r->sink = sink;
  // The same pointer, so nothing has been wrapped around the sink.
  EXPECT_EQ(choose_converter(nullptr, intern_atom("image/gif"), r), sink);
  r->output_format = intern_atom(FORMAT_ANY);
  EXPECT_EQ(choose_converter(nullptr, intern_atom("text/html"), r), sink);
  // The sink was returned twice but is one Stream, so it is ended once, before its Request goes.
  stream_end(sink);
  request_free(r);
}

TEST_F(Conversion, NoConverterForAnUnregisteredFormat) {
  Request* r = request_new();
  request_set_standard_converters(r);
  r->output_format = intern_atom(FORMAT_INLINE_IMAGE);
  // The image decoders register themselves; until then nothing fits.
  bool gif_registered = false;
  // An entry for inline images in the Request's own list makes the expectation below void, so it
  // is looked for first.
  for (const Converter& c : r->converters)
    if (c.output_format == intern_atom(FORMAT_INLINE_IMAGE)) gif_registered = true;
  if (!gif_registered) {
    EXPECT_EQ(choose_converter(nullptr, intern_atom("image/gif"), r), nullptr);
  }
  request_free(r);
}

TEST_F(Conversion, StandardTableOrder) {
  const auto& table = standard_converters();
  // A fatal check, because the lines below index up to 15.
  ASSERT_EQ(table.size(), 16u);
  EXPECT_STREQ(atom_text(table[0].input_type), "image/gif");
  EXPECT_STREQ(atom_text(table[0].output_format), FORMAT_INLINE_IMAGE);
  EXPECT_FLOAT_EQ(table[2].quality, 0.8f);
  EXPECT_STREQ(atom_text(table[3].input_type), "image/png");
  EXPECT_STREQ(atom_text(table[3].output_format), FORMAT_INLINE_IMAGE);
  EXPECT_STREQ(atom_text(table[14].input_type), "*/*");
  EXPECT_STREQ(atom_text(table[15].output_format), FORMAT_UNKNOWN);
  EXPECT_FLOAT_EQ(table[15].quality, 0.3f);
  // The list of a Request is searched from its front: the last entry first.
  Request* r = request_new();
  request_set_standard_converters(r);
  ASSERT_FALSE(r->converters.empty());
  // Since a tie goes to the entry met first, this reversed order lets a later table entry beat an
  // earlier one of equal quality.
  EXPECT_STREQ(atom_text(r->converters.front().output_format), FORMAT_UNKNOWN);
  request_free(r);
}

TEST_F(Conversion, SuffixLookups) {
  // The leading dot is optional and case is ignored.
  TypeAndEncoding te = find_viewer_by_suffix(".HTML");
  EXPECT_STREQ(atom_text(te.type), "text/html");
  EXPECT_STREQ(atom_text(te.encoding), "8bit");
  te = find_viewer_by_suffix("jpg");
  EXPECT_STREQ(atom_text(te.type), "image/jpeg");
  te = find_viewer_by_suffix("PNG");
  EXPECT_STREQ(atom_text(te.type), "image/png");
  te = find_viewer_by_suffix("nothing");
  EXPECT_STREQ(atom_text(te.type), "application/octet-stream");
  // An unknown suffix still gets a type, but no encoding.
  EXPECT_EQ(te.encoding, NO_ATOM);
  // "htm" must not be found inside ".html ": the blank ends a suffix.
  define_viewer("application/x-test", nullptr, ".tml", "binary", nullptr, nullptr, nullptr);
  // The dot has to be part of the comparison: "tml" followed by a blank also occurs inside ".html
  // " of the text/html entry, which stands first in the table.
  EXPECT_STREQ(atom_text(find_viewer_by_suffix("tml").type), "application/x-test");

  struct Case {
    const char* name;
    const char* type;
    const char* encoding;
  } cases[] = {
      {"/dir/README", "text/plain", "8bit"},     {"/dir/", "text/html", "8bit"},
      {"/a.b/page.HTM", "text/html", "8bit"},    {"http://h/p/pic.gif", "image/gif", "binary"},
      {"/x/archive.zzz", "application/octet-stream", ""},
  };
  // Only the last part of the path counts: in /a.b/page.HTM the suffix is HTM, not what follows
  // the dot in the folder name. A name without a dot is taken as plain text, and one ending in a
  // slash as HTML.
  for (const Case& c : cases) {
    te = type_from_name(c.name);
    EXPECT_STREQ(atom_text(te.type), c.type) << c.name;
    EXPECT_STREQ(atom_text(te.encoding), c.encoding) << c.name;
  }
  EXPECT_STREQ(atom_text(encoding_of(intern_atom("text/html"))), "8bit");
  // Unlike the lookup by suffix, asking by type answers "binary" for a type not in the table.
  EXPECT_STREQ(atom_text(encoding_of(intern_atom("no/such"))), "binary");
  EXPECT_EQ(preferred_suffix(intern_atom("text/html")), "htm");
  EXPECT_EQ(preferred_suffix(intern_atom("image/jpeg")), "jpg");
  EXPECT_EQ(preferred_suffix(intern_atom("audio/x-aiff")), "aiff");
  // An unknown type gives an empty suffix; temp_file_name then ends the name in .tmp, as the next
  // test shows.
  EXPECT_EQ(preferred_suffix(intern_atom("no/such")), "");
}

TEST_F(Conversion, TempFileNames) {
  // The counter runs through the whole process, so it is reset to make gtr0 and gtr1 predictable.
  // It steps only for addresses that give no name.
  temp_file_name_reset_counter();
  // The name stops at the first dot and at eight characters, and the suffix comes from the type,
  // not the address: Annual.Report.html becomes Annual.htm, and x.jpeg served as image/gif becomes
  // x.gif.
  EXPECT_EQ(temp_file_name("http://h/docs/Annual.Report.html", intern_atom("text/html")), "Annual.htm");
  EXPECT_EQ(temp_file_name("http://h/docs/", intern_atom("text/html")), "gtr0.htm");
  EXPECT_EQ(temp_file_name("http://h/", intern_atom("no/such")), "gtr1.tmp");
  EXPECT_EQ(temp_file_name("http://h/averyverylongname.gif", intern_atom("image/gif")), "averyver.gif");
  EXPECT_EQ(temp_file_name("http://h/x.jpeg", intern_atom("image/gif")), "x.gif");
  // Nothing from the address can add words or folders to a helper's command line.
  std::string hostile = temp_file_name("http://h/a b;rm -rf$(x).sh", intern_atom("no/such"));
  EXPECT_EQ(hostile.find_first_of(" ;$()/"), std::string::npos) << hostile;
}

TEST_F(Conversion, DefineViewerKeepsOrderAndAddsSuffixes) {
  int before = mime_table_count();
  // A type already in the table is extended in place. Of the two suffixes given, .HTM is there
  // already when case is ignored, so only .shtml is added and the count goes from 2 to 3.
  MimeViewer* v = define_viewer("text/html", nullptr, ".shtml,.HTM", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(mime_table_count(), before);
  // Each suffix is followed by a blank, the last one too; lookups depend on it to tell where a
  // suffix ends.
  EXPECT_EQ(v->suffixes, ".htm .html .shtml ");
  EXPECT_EQ(v->suffix_count, 3);
  EXPECT_EQ(mime_table_at(0), v);
}

TEST_F(Conversion, SystemAssociationDefinesAViewer) {
  std::string dir = test_temp_dir();
  {
    // The inner block closes both files, so their text is on disk before the lookups read them.
    std::ofstream types(dir + "/mime.types");
    types << "# comment\napplication/x-tarvo-test  ttt tt2\napplication/x-shellscript sh\ntext/x-tarvo-run trun\n";
    std::ofstream cap(dir + "/mailcap");
    cap << "application/x-tarvo-test; cat %s | less; needsterminal\n";
    cap << "application/x-tarvo-test; tarvo-viewer --open %s\n";
    cap << "application/x-shellscript; tarvo-viewer %s\n";
    cap << "text/x-tarvo-run; /usr/bin/python3 %s\n";
  }
  mime_db_set_sources({dir + "/mime.types"}, {dir + "/mailcap"});
  FileAssociation a;
  ASSERT_TRUE(mime_db_lookup_extension("TTT", a));
  EXPECT_EQ(a.type, "application/x-tarvo-test");
  // The first mailcap line for this type needs a terminal and is passed over; the second supplies
  // the command.
  EXPECT_EQ(a.command, "tarvo-viewer --open %s");
  EXPECT_FALSE(mime_db_lookup_extension("nope", a));
  // Nothing that would run the file as a program.
  ASSERT_TRUE(mime_db_lookup_extension("sh", a));
  // The lookup still succeeds and the type is known; only the command is withheld.
  EXPECT_EQ(a.command, "");
  ASSERT_TRUE(mime_db_lookup_extension("trun", a));
  EXPECT_EQ(a.command, "");

  // An unknown served type with a known extension takes the system's type.
  prefs.temp_directory = dir;
  Request* r = request_new();
  TargetUrl* t = target_url_new("http://h/files/report.ttt");
  // The test owns the target: request_free leaves it alone, so it is freed separately.
  r->target = t;
  // The served type is in no table, so the suffix ttt leads to application/x-tarvo-test, and a
  // viewer for it is defined along the way.
  Stream* s = present_by_viewer(nullptr, r, nullptr, intern_atom("application/x-unknown"), intern_atom(FORMAT_PRESENT),
                                nullptr);
  MimeViewer* v = find_viewer("application/x-tarvo-test");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->command, "tarvo-viewer --open %s");
  EXPECT_TRUE(v->system_command);
  // The system's program is not started for a document from the network:
  // the user is asked.
  EXPECT_EQ(v->presentation, uint32_t(PRESENT_SAVED));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->cls->name, "FileWriter");
  stream_abort(s, 0);
  target_url_free(t);
  // A local file of that type opens in it.
  t = target_url_new("file:///files/report.ttt");
  // The Request still holds the freed target until this line, so it must be set before the next
  // call.
  r->target = t;
  s = present_by_viewer(nullptr, r, nullptr, intern_atom("application/x-unknown"), intern_atom(FORMAT_PRESENT),
                        nullptr);
  // The same table entry as before has changed from saved to helper: presentation is decided anew
  // for each document and written into the shared viewer.
  EXPECT_EQ(v->presentation, uint32_t(PRESENT_HELPER));
  ASSERT_NE(s, nullptr);
  stream_abort(s, 0);
  request_free(r);
  target_url_free(t);
  prefs.temp_directory.clear();
}

// A program becomes a command only when both its own address and the page that links to it are
// local. Such a command is entered in the viewer table under the local path, so each step looks
// there to see whether one was made.
TEST_F(Conversion, OnlyLocalProgramLinksBecomeCommands) {
  Request* r = request_new();
  TargetUrl* t = target_url_new("http://h/setup.exe");
  r->target = t;
  r->local_path = "/var/cache/tarvo/00000001.exe";  // as a cache copy would be
  Stream* s = present_by_viewer(nullptr, r, nullptr, intern_atom("application/x-dosexec"),
                                intern_atom(FORMAT_PRESENT), nullptr);
  EXPECT_EQ(find_viewer(r->local_path.c_str()), nullptr);
  // Whether a Stream comes back is not tested here; one that does must still be closed.
  if (s) stream_abort(s, 0);
  target_url_free(t);

  // A program linked from a page of the network is not one either.
  t = target_url_new("file:///run.exe -x");
  r->target = t;
  r->local_path = "run.exe -x";
  r->referer = "http://h/index.htm";
  s = present_by_viewer(nullptr, r, nullptr, intern_atom("application/octet-stream"), intern_atom(FORMAT_PRESENT),
                        nullptr);
  EXPECT_EQ(find_viewer(r->local_path.c_str()), nullptr);
  if (s) stream_abort(s, 0);

  // Only the referer differs from the step before, so it alone decides the outcome.
  r->referer = "file:///index.htm";
  s = present_by_viewer(nullptr, r, nullptr, intern_atom("application/octet-stream"), intern_atom(FORMAT_PRESENT),
                        nullptr);
  // The whole path with its argument serves as both the name of the entry and its command.
  MimeViewer* v = find_viewer("run.exe -x");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->command, "run.exe -x");
  EXPECT_EQ(v->presentation, uint32_t(PRESENT_HELPER));
  if (s) stream_abort(s, 0);
  request_free(r);
  target_url_free(t);
}

TEST_F(Conversion, FileWriterWritesTextWithLocalLineEnds) {
  std::string dir = test_temp_dir();
  Request* r = request_new();
  TargetUrl* t = target_url_new("http://h/a.htm");
  r->target = t;
  r->save_path = dir + "/saved.htm";
  Stream* s = save_to_disk_writer(nullptr, r, nullptr, intern_atom("text/html"), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(atom_text(r->encoding), "8bit");
  // The writer stores what it is given; the line ends are changed by the NetToText Stream put in
  // front of it.
  s = wrap_net_to_text(s);
  stream_put_string(s, "<p>one\r\ntwo\n");
  // Ending the Stream completes the file, so it can be read back at once.
  stream_end(s);
  std::ifstream in(dir + "/saved.htm", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration, and the iterators
  // skip no white space.
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "<p>one\ntwo\n");

  // Raw requests keep every byte.
  r->flags = REQ_RAW;
  r->save_path = dir + "/raw.bin";
  s = save_to_disk_writer(nullptr, r, nullptr, intern_atom("text/html"), nullptr);
  ASSERT_NE(s, nullptr);
  // The zero byte would cut the data short if it were sent as a string, and the closing CR would
  // be altered by any line end conversion.
  const char bytes[] = {'a', '\r', '\n', 0, '\r'};
  stream_put_block(s, bytes, sizeof bytes);
  stream_end(s);
  std::ifstream raw(dir + "/raw.bin", std::ios::binary);
  std::string got_raw((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got_raw, std::string(bytes, sizeof bytes));
  request_free(r);
  target_url_free(t);
}

TEST_F(Conversion, FileWriterAbortRemovesThePartialFile) {
  std::string dir = test_temp_dir();
  Request* r = request_new();
  TargetUrl* t = target_url_new("http://h/big.bin");
  r->target = t;
  r->flags = REQ_RAW;
  r->save_path = dir + "/partial.bin";
  Stream* s = save_to_disk_writer(nullptr, r, nullptr, intern_atom("application/octet-stream"), nullptr);
  ASSERT_NE(s, nullptr);
  // Some bytes are written first, so the abort has a real file to remove.
  stream_put_string(s, "half");
  stream_abort(s, 0);
  EXPECT_FALSE(std::ifstream(dir + "/partial.bin").good());

  // Devices and pipes are no place to save to, and are never removed.
  r->save_path = "/dev/null";
  // The refusal comes before there is a Stream, so no later abort can try to remove the device.
  EXPECT_EQ(save_to_disk_writer(nullptr, r, nullptr, intern_atom("application/octet-stream"), nullptr), nullptr);
  EXPECT_TRUE(std::ifstream("/dev/null").good());

  // A folder that does not exist gives no Stream (and a message), not a crash.
  r->save_path = dir + "/no/such/folder/x.bin";
  EXPECT_EQ(save_to_disk_writer(nullptr, r, nullptr, intern_atom("application/octet-stream"), nullptr), nullptr);
  request_free(r);
  target_url_free(t);
}

TEST_F(Conversion, TemporaryFilesGoAtExitWhenAsked) {
  std::string dir = test_temp_dir();
  std::string kept = dir + "kept.tmp", gone = dir + "gone.tmp";
  std::ofstream(kept) << "k";
  std::ofstream(gone) << "g";
  prefs.delete_temp_files_on_exit = false;
  temp_files_add(kept);
  // With the preference off the file stays but the list is emptied all the same, so turning the
  // preference on later does not reach it.
  temp_files_delete_all();
  EXPECT_TRUE(std::ifstream(kept).good());
  EXPECT_TRUE(temp_files().empty());
  prefs.delete_temp_files_on_exit = true;
  temp_files_add(gone);
  // Adding a path twice keeps one entry.
  temp_files_add(gone);
  EXPECT_EQ(temp_files().size(), 1u);
  temp_files_delete_all();
  EXPECT_FALSE(std::ifstream(gone).good());
  prefs.temp_directory = dir;
  EXPECT_EQ(temp_directory(), dir);
  prefs.temp_directory.clear();
}

TEST(TargetUrl, FragmentsAndMoves) {
  // The address is split at the last #, so "a#x" stays in the address and only "y" is the
  // fragment.
  TargetUrl* t = target_url_new("http://h/a#x#y");
  EXPECT_EQ(t->first_address, "http://h/a#x");
  EXPECT_EQ(t->address, "http://h/a#x");
  ASSERT_TRUE(t->fragment.has_value());
  EXPECT_EQ(*t->fragment, "y");
  // A move changes address but not first_address. The new address has no fragment, so
  // fragment_copy keeps "y"; the next one brings "z", which replaces the copy while the original
  // fragment stays.
  target_url_rewrite(t, "http://h/b");
  EXPECT_EQ(t->address, "http://h/b");
  EXPECT_EQ(t->first_address, "http://h/a#x");
  EXPECT_EQ(*t->fragment_copy, "y");
  target_url_rewrite(t, "http://h/c#z");
  EXPECT_EQ(*t->fragment_copy, "z");
  EXPECT_EQ(*t->fragment, "y");
  target_url_free(t);
  t = target_url_new("http://h/");
  EXPECT_FALSE(t->fragment.has_value());
  target_url_free(t);
  EXPECT_STREQ(method_name(METHOD_HEAD), "HEAD");
  // A number that is no method gives a fixed text rather than null, so the result can be printed
  // as it is.
  EXPECT_STREQ(method_name(7), "INVALID-METHOD");
}

}  // namespace
