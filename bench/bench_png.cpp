// PNG decoding speed: our decoder (whole buffer, and a stream fed in
// 4096-byte pieces) against libpng's own reading loop on the same generated
// files in the same run, both giving 8-bit blue-green-red(-alpha) rows.
// Throughput counts the decoded bytes. After the runs it prints the MB/s
// of each and the ratios (goal: within 15% of libpng's loop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/png.h"
// The writer lives with the test support code, header only.
#include "support/png_writer.h"
#include "support/throughput.h"

namespace {

// Encodes a fixed set of test pictures once and times three ways of decoding it, over the full set
// or without the interlaced files. The benchmarks pass a decode function to run(), which loops
// over the shared corpus() and reports the bytes that corpus_bytes() counts for the same
// selection. main goes on to timing only if the three ways give identical buffers, then looks up
// the results by benchmark name. The word "Plain" in a name selects the smaller byte count.
struct Sample {
  std::vector<uint8_t> file;
  int width = 0, height = 0, channels = 3;
  bool interlaced = false;
};

// Built on the first call and reused afterwards. Four sizes, with and without alpha, interlaced or
// not, make 16 files; check_corpus() triggers the building before any timing starts.
const std::vector<Sample>& corpus() {
  static std::vector<Sample> samples = [] {
    std::vector<Sample> out;
    const int sizes[][2] = {{64, 64}, {320, 240}, {640, 480}, {1024, 768}};
    for (auto& size : sizes)
      for (bool alpha : {false, true})
        for (bool interlaced : {false, true})
          out.push_back({png_encode(png_test_picture(size[0], size[1], alpha, interlaced)), size[0], size[1],
                         alpha ? 4 : 3, interlaced});
    return out;
  }();
  return samples;
}

// For each size two files have three channels and two have four, so 1,174,528 pixels give
// 16,443,392 bytes, and half of that with plain_only. Row padding is not counted.
size_t corpus_bytes(bool plain_only = false) {
  size_t total = 0;
  for (const Sample& s : corpus())
    if (!plain_only || !s.interlaced) total += size_t(s.width) * size_t(s.height) * size_t(s.channels);
  return total;
}

// A read position in bytes owned by the Sample. It is passed to libpng by address, so it must live
// until reading ends.
struct Reader {
  const uint8_t* data;
  size_t length, at;
};

// libpng's plain loop: a memory reader, the same transforms, every row
// read straight into its place in one bottom-up buffer.
std::vector<uint8_t> libpng_decode(const Sample& s) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Reader reader{s.file.data(), s.file.size(), 0};
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    // png_error does not return: it jumps to the setjmp below, so the copy is not reached when too
    // few bytes are left.
    if (r->at + n > r->length) png_error(p, "short");
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
  });
  std::vector<uint8_t> out;
  // setjmp gives zero when first called; a libpng error comes back here with a non-zero value.
  // Both structures are then freed and an empty vector is returned, which check_corpus() counts as
  // a failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_read_info(png, info);
  // These settings must come after png_read_info and before png_read_update_info, which works out
  // the resulting row format. Together they turn palette, low-depth, grey and 16-bit input into
  // 8-bit samples with three or four channels.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Lets libpng combine the interlace passes itself, so the single png_read_image call below fills
  // complete rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
  // The channel count is asked for after the update, so it includes the transforms. The stride is
  // rounded up to four bytes: 5 pixels of three channels take 15 bytes and get 16.
  size_t stride = (size_t(w) * png_get_channels(png, info) + 3) & ~size_t(3);
  out.assign(stride * size_t(h), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  // Points the file's first row at the end of the buffer: with 480 rows, row 0 goes to offset 479
  // * stride and row 479 to offset 0. The decoded buffers compare equal only if they share this
  // order.
  for (int y = 0; y < h; ++y) rows[size_t(y)] = &out[size_t(h - 1 - y) * stride];
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

std::vector<uint8_t> ours_whole(const Sample& s) {
  int w = 0, h = 0;
  bool alpha = false;
  return decode_png_buffer(s.file.data(), s.file.size(), w, h, alpha);
}

// Init comes first, and the end call follows the last piece. The piece size must not be zero, or
// the loop would not advance.
std::vector<uint8_t> ours_pieces(const Sample& s, size_t piece) {
  PngDecoder d;
  png_decoder_init(d);
  for (size_t at = 0; at < s.file.size(); at += piece)
    png_decoder_feed(d, s.file.data() + at, std::min(piece, s.file.size() - at));
  png_decoder_end(d);
  return std::move(d.pixels);
}

bool check_corpus() {
  for (const Sample& s : corpus()) {
    auto whole = ours_whole(s), pieces = ours_pieces(s, 4096), reference = libpng_decode(s);
    // Whole buffers are compared, so row order, stride and padding bytes must agree as well as
    // pixels. The test for empty catches the case where all three fail alike.
    if (whole.empty() || whole != pieces || whole != reference) return false;
  }
  return true;
}

// The same flag selects the files and the byte total, which keeps the throughput honest. Freeing
// each decoded vector falls inside the timing, as it is a temporary of the loop statement.
template <typename Fn>
void run(benchmark::State& state, bool plain_only, Fn fn) {
  for (auto _ : state)
    for (const Sample& s : corpus())
      if (!plain_only || !s.interlaced) benchmark::DoNotOptimize(fn(s).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes(plain_only)));
}

void BM_OursWholeBuffer(benchmark::State& state) { run(state, false, ours_whole); }
void BM_OursPieces4096(benchmark::State& state) {
  run(state, false, [](const Sample& s) { return ours_pieces(s, 4096); });
}
void BM_LibpngLoop(benchmark::State& state) { run(state, false, libpng_decode); }
// Interlaced files are shown pass by pass as they arrive, which costs a
// combine per pass; the plain files alone show the stream's own cost.
void BM_OursPieces4096Plain(benchmark::State& state) {
  run(state, true, [](const Sample& s) { return ours_pieces(s, 4096); });
}
void BM_LibpngLoopPlain(benchmark::State& state) { run(state, true, libpng_decode); }

BENCHMARK(BM_OursWholeBuffer)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_OursPieces4096)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_LibpngLoop)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_OursPieces4096Plain)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_LibpngLoopPlain)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  if (!check_corpus()) {
    std::fprintf(stderr, "bench_png: our decoder and libpng's loop disagree on the generated files\n");
    return 1;
  }
  size_t file_bytes = 0;
  for (const Sample& s : corpus()) file_bytes += s.file.size();
  std::printf("corpus: %zu files, %zu bytes, %zu output bytes\n", corpus().size(), file_bytes, corpus_bytes());
  // The reporter gets the bytes of one iteration by name, so a benchmark that skips interlaced
  // files needs "Plain" in its name to be given the right total.
  ThroughputReporter reporter([](const std::string& name) { return double(corpus_bytes(name.find("Plain") != std::string::npos)); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double whole = reporter.best("BM_OursWholeBuffer");
  double pieces = reporter.best("BM_OursPieces4096");
  double loop = reporter.best("BM_LibpngLoop");
  double plain_pieces = reporter.best("BM_OursPieces4096Plain");
  double plain_loop = reporter.best("BM_LibpngLoopPlain");
  std::printf("ours, whole buffer:   %8.1f MB/s\n", whole);
  std::printf("ours, 4096 pieces:    %8.1f MB/s\n", pieces);
  std::printf("libpng loop:          %8.1f MB/s\n", loop);
  // Throughput over throughput, so 0.85 means our decoder handles 85 bytes in the time libpng's
  // loop takes for 100. The line is left out when there is no figure to divide by.
  if (loop > 0) std::printf("whole buffer / libpng loop: %.2f (goal >= 0.85)\n", whole / loop);
  if (loop > 0) std::printf("pieces / libpng loop:       %.2f (goal >= 0.85)\n", pieces / loop);
  if (plain_loop > 0) std::printf("plain files, pieces / libpng: %.2f\n", plain_pieces / plain_loop);
  benchmark::Shutdown();
  return 0;
}
