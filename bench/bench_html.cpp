// HTML parsing and building speed: a generated 2 MB page (paragraphs,
// lists, links, tables) through the SGML parser and the document builder,
// against libxml2's htmlReadMemory on the same bytes in the same run. After
// the runs it prints the MB/s of both, their ratio, and the memory the
// built Document holds against the page size.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "html/builder.h"
#include "html/document.h"
#include "load/charset.h"

namespace {

// Generates one page in memory, times two HTML parsers on it and measures what the finished
// document costs in memory. The registered benchmarks run first; two of them add their CPU time
// and bytes to global totals, which main prints. Then main does its own timing, first the parsers
// in alternation, then two encodings of an accented copy of the page. Both pages are
// function-local statics made on first use and shared afterwards. The memory measurement comes
// last and also sets the element count for the final line.
constexpr size_t PAGE_SIZE = 2 << 20;

const char* const WORDS[] = {"the",     "browser", "shows",  "pages",   "from",     "servers", "with",
                             "tables",  "lists",   "links",  "and",     "pictures", "for",     "every",
                             "visitor", "of",      "public", "kiosks",  "while",    "text",    "flows",
                             "around",  "images",  "in",     "columns", "quickly",  "a",       "terminal"};

// A separator goes before each word but the first, a newline in about one case of nine and
// otherwise a space, so a count of 0 gives an empty string. The generator is passed by reference
// because a copy would repeat the same words on each call.
std::string words(std::mt19937& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += random() % 9 == 0 ? "\n" : " ";
    out += WORDS[random() % (sizeof WORDS / sizeof WORDS[0])];
  }
  return out;
}

// An article-like page: sections of paragraphs with links and emphasis,
// a list, and now and then a small table.
const std::string& page() {
  // The lambda runs once, on the first call, and later calls return the same string. The fixed
  // seed gives a binary the same page each time it starts, which keeps the figures of separate
  // runs comparable.
  static std::string html = [] {
    std::mt19937 random(7);
    std::string out = "<html><head><title>Generated page</title></head><body bgcolor=\"#ffffff\">\n";
    int section = 0;
    // The size is tested only between sections, so the page ends somewhat above 2,097,152 bytes,
    // by at most one section and the closing tags.
    while (out.size() < PAGE_SIZE) {
      ++section;
      out += "<h2><a name=\"s" + std::to_string(section) + "\">Section " + std::to_string(section) + "</a></h2>\n";
      for (int p = 0; p < 4; ++p) {
        out += "<p>" + words(random, 30 + int(random() % 40));
        for (int l = 0; l < 3; ++l)
          out += " <a href=\"page" + std::to_string(random() % 1000) + ".html\">" + words(random, 2) + "</a> " +
                 words(random, 15 + int(random() % 20));
        out += " <b>" + words(random, 2) + "</b> &amp; " + words(random, 10) + ".\n";
      }
      out += "<ul>\n";
      for (int i = 0; i < 4; ++i)
        out += "<li><a href=\"/item/" + std::to_string(random() % 100000) + "\">" + words(random, 3) + "</a> " +
               words(random, 12) + "\n";
      out += "</ul>\n";
      if (section % 3 == 0) {
        out += "<table border=1 cellpadding=2>\n<tr><th>Name</th><th>Value</th><th>Note</th></tr>\n";
        for (int r = 0; r < 3; ++r)
          out += "<tr><td>" + words(random, 2) + "</td><td align=right>" + std::to_string(random() % 100000) +
                 "</td><td>" + words(random, 8) + "</td></tr>\n";
        out += "</table>\n";
      }
      out += "<ol><li>" + words(random, 12) + "<li>" + words(random, 12) + "</ol>\n";
    }
    out += "</body></html>\n";
    return out;
  }();
  return html;
}

// The same page with accented words, typographic quotes and dashes in
// every paragraph, as Windows-1252 bytes and as UTF-8: decoding and
// building the UTF-8 one should cost at most 1.3 times the other.
struct AccentedPages {
  std::string latin, utf8;
};
const AccentedPages& accented() {
  static AccentedPages pages = [] {
    AccentedPages out;
    const std::string& plain = page();
    out.latin.reserve(plain.size() + plain.size() / 8);
    for (size_t i = 0; i < plain.size(); ++i) {
      // The i += 3 and the loop's own ++i together step over the four bytes matched. compare cuts
      // its range at the end of the string, so the last few bytes need no check of their own.
      if (plain.compare(i, 4, " the") == 0) {
        out.latin += " th\xe9";
        i += 3;
      } else if (plain.compare(i, 4, " and") == 0) {
        out.latin += " \xe0nd";
        i += 3;
      } else if (plain.compare(i, 3, "<p>") == 0) {
        // The literal is split after \x93 because the C that follows is a hexadecimal digit and
        // would be read as part of the escape. The added text takes 29 bytes in Windows-1252 and
        // 40 in UTF-8, where four of its characters need three bytes and three need two.
        out.latin += "<p>\x93" "Citation\x94 \x96 na\xefve \xc5ngstr\xf6m\x85 ";
        i += 2;
      } else {
        out.latin += plain[i];
      }
    }
    // The UTF-8 page is decoded from the finished Windows-1252 one, so the two hold the same text.
    TextDecoder* d = text_decoder_new(CHARSET_WINDOWS_1252, "");
    text_decoder_put(d, out.latin.data(), out.latin.size(), out.utf8);
    text_decoder_finish(d, out.utf8);
    text_decoder_free(d);
    return out;
  }();
  return pages;
}

// CPU time of this thread: other work on a shared machine does not count.
double cpu_seconds();

// The sums include the trial rounds in which the library looks for a suitable iteration count.
// With no time recorded, as when a filter leaves a benchmark out, the rate is 0 and nothing is
// divided by zero.
struct Totals {
  double seconds = 0;
  double bytes = 0;
  double mb_per_s() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};
Totals tarvo_totals, libxml_totals;

void BM_TarvoParseAndBuild(benchmark::State& state) {
  const std::string& html = page();
  for (auto _ : state) {
    double start = cpu_seconds();
    auto document = std::make_unique<Document>("http://bench.example/page.html");
    html_build(nullptr, document.get(), html);
    benchmark::DoNotOptimize(document->count());
    // Freed before the clock is read, so that tearing down the document is counted here as
    // xmlFreeDoc is for libxml2.
    document.reset();
    tarvo_totals.seconds += cpu_seconds() - start;
    tarvo_totals.bytes += double(html.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}
BENCHMARK(BM_TarvoParseAndBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void build_accented(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    auto document = std::make_unique<Document>("http://bench.example/page.html");
    html_build(nullptr, document.get(), html);
    benchmark::DoNotOptimize(document->count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}
// The pages are made while the argument is evaluated, before the timed loop starts. Despite the
// name the bytes are Windows-1252: 0x93 and 0x85 stand for a quote and an ellipsis there but are
// control codes in Latin-1.
void BM_TarvoAccentedLatin1(benchmark::State& state) { build_accented(state, accented().latin); }
void BM_TarvoAccentedUtf8(benchmark::State& state) { build_accented(state, accented().utf8); }
BENCHMARK(BM_TarvoAccentedLatin1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TarvoAccentedUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Libxml2HtmlReadMemory(benchmark::State& state) {
  const std::string& html = page();
  for (auto _ : state) {
    double start = cpu_seconds();
    htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), "http://bench.example/page.html", "ISO-8859-1",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
    libxml_totals.seconds += cpu_seconds() - start;
    libxml_totals.bytes += double(html.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}
BENCHMARK(BM_Libxml2HtmlReadMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Starts at 1 so that it can be a divisor even before document_memory stores the real count.
int element_count = 1;

// Seconds and nanoseconds become one number: 3 s and 250,000,000 ns give 3.25. Callers use only
// the difference of two readings, and work done on other threads is not in it.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds_of(void (*run)()) {
  double start = cpu_seconds();
  run();
  return cpu_seconds() - start;
}
void run_tarvo() {
  auto document = std::make_unique<Document>("http://bench.example/page.html");
  html_build(nullptr, document.get(), page());
  benchmark::DoNotOptimize(document->count());
}
void run_libxml2() {
  htmlDocPtr doc = htmlReadMemory(page().data(), int(page().size()), "http://bench.example/page.html", "ISO-8859-1",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  benchmark::DoNotOptimize(doc);
  xmlFreeDoc(doc);
}

// The two parsers taking turns, best time of each.
void interleaved(double* tarvo_best, double* libxml_best) {
  *tarvo_best = *libxml_best = 1e9;
  for (int round = 0; round < 15; ++round) {
    *tarvo_best = std::min(*tarvo_best, seconds_of(run_tarvo));
    *libxml_best = std::min(*libxml_best, seconds_of(run_libxml2));
  }
}

// Memory the built Document holds: what the allocator hands out, on the
// heap and in blocks it maps on their own, and the growth of the resident
// set for comparison.
struct DocumentMemory {
  size_t heap_and_mapped = 0;
  size_t resident = 0;
  size_t counted = 0;
};

// The second number in statm is the resident set in pages, hence the multiplication: 1000 pages of
// 4096 bytes are 4,096,000 bytes. A file that cannot be opened or parsed gives 0.
size_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

DocumentMemory document_memory() {
  const std::string& html = page();
  // Free heap memory left by the earlier runs goes back to the system first. Otherwise the
  // document could be built in pages that are already resident, and the resident set would seem to
  // grow too little.
  malloc_trim(0);
  struct mallinfo2 before = mallinfo2();
  size_t resident_before = resident_bytes();
  auto document = std::make_unique<Document>("http://bench.example/page.html");
  html_build(nullptr, document.get(), html);
  // Taken after html_build has returned and while the document is still alive, so the difference
  // leaves out whatever the build has already freed.
  struct mallinfo2 after = mallinfo2();
  DocumentMemory m;
  m.counted = document->memory();
  m.heap_and_mapped = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
  m.resident = resident_bytes() - resident_before;
  element_count = document->count();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  // run_tarvo and run_libxml2 call page() inside their timed stretch, so the page has to exist
  // before them.
  page();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double size = double(page().size());
  std::printf("page: %.2f MB\n", size / 1e6);
  std::printf("tarvo parse+build: %.1f MB/s of CPU time\n", tarvo_totals.mb_per_s());
  std::printf("libxml2 htmlReadMemory: %.1f MB/s of CPU time\n", libxml_totals.mb_per_s());
  if (libxml_totals.mb_per_s() > 0)
    std::printf("throughput ratio (tarvo / libxml2): %.2f (goal: at least 2)\n",
                tarvo_totals.mb_per_s() / libxml_totals.mb_per_s());
  // Taking turns shows how much each depends on the heap the other left:
  // libxml2 runs markedly faster on the freed, already mapped memory of a
  // built Document than after itself.
  double tarvo_best = 0, libxml_best = 0;
  interleaved(&tarvo_best, &libxml_best);
  // Speeds are inverse to times, so libxml2's time goes on top of the ratio: 60 ms against 20 ms
  // gives 3.00.
  std::printf("taking turns, best of 15: tarvo %.1f MB/s, libxml2 %.1f MB/s, ratio %.2f\n", size / tarvo_best / 1e6,
              size / libxml_best / 1e6, libxml_best / tarvo_best);
  {
    const AccentedPages& pages = accented();
    double latin_best = 1e9, utf8_best = 1e9;
    for (int round = 0; round < 15; ++round) {
      for (int which = 0; which < 2; ++which) {
        double start = cpu_seconds();
        auto document = std::make_unique<Document>("http://bench.example/page.html");
        html_build(nullptr, document.get(), which ? pages.utf8 : pages.latin);
        benchmark::DoNotOptimize(document->count());
        document.reset();
        double t = cpu_seconds() - start;
        (which ? utf8_best : latin_best) = std::min(which ? utf8_best : latin_best, t);
      }
    }
    std::printf("accented page: Windows-1252 %.2f MB in %.1f ms, UTF-8 %.2f MB in %.1f ms, ratio %.2f (goal: at "
                "most 1.3)\n",
                double(pages.latin.size()) / 1e6, latin_best * 1e3, double(pages.utf8.size()) / 1e6, utf8_best * 1e3,
                utf8_best / latin_best);
  }
  DocumentMemory memory = document_memory();
  std::printf("document memory: %.2f MB allocated (%.2f MB counted, resident set grew %.2f MB), %.2f x the page "
              "(goal: under 4)\n",
              double(memory.heap_and_mapped) / 1e6, double(memory.counted) / 1e6, double(memory.resident) / 1e6,
              double(memory.heap_and_mapped) / size);
  std::printf("elements: %d, %.1f page bytes each\n", element_count, size / element_count);
  // The parser's global state is released only after interleaved, the last user of libxml2.
  xmlCleanupParser();
  return 0;
}
