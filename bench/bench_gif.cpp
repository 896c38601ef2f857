// GIF decoding speed: decode_gif_buffer against giflib's DGifSlurp on the
// same generated files in the same run, and the incremental decoder fed in
// 4096-byte pieces against the whole-buffer decode. Throughput counts the
// decoded pixels (one byte each). After the runs it prints the MB/s of each
// and the two ratios.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/prefs.h"
#include "media/gif.h"
#include "media/palette.h"
// The writer lives with the test support code, which benchmarks do not link.
#include "support/gif_writer.h"
#include "support/throughput.h"

namespace {

struct Sample {
  std::vector<uint8_t> file;
  int width = 0, height = 0;
  bool interlaced = false;
};

// Something like a drawing or a dithered picture: flat areas, gradients and
// a share of noise, so the codes are of all lengths.
std::vector<uint8_t> picture(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v;
      int band = (x * 4 / width) + (y * 3 / height) * 4;
      switch (band % 4) {
        case 0: v = 17; break;                                        // flat
        case 1: v = (x * 200 / width + y * 50 / height) % 256; break;  // gradient
        case 2: v = ((x / 8) ^ (y / 8)) & 1 ? 40 : 200; break;          // pattern
        default: v = int(random() % 64) + 128; break;                   // noise
      }
      if (random() % 16 == 0) v = int(random() % 256);
      pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  }
  return pixels;
}

const std::vector<Sample>& corpus() {
  static std::vector<Sample> samples = [] {
    std::vector<Sample> out;
    const int sizes[][2] = {{16, 16}, {64, 64}, {120, 90}, {320, 240}, {640, 480}, {800, 600}, {1024, 768}};
    unsigned seed = 1;
    for (auto& size : sizes) {
      for (bool interlaced : {false, true}) {
        GifFile file;
        file.global_table = gif_cube_table();
        GifFrame frame;
        frame.width = size[0];
        frame.height = size[1];
        frame.interlaced = interlaced;
        frame.pixels = picture(size[0], size[1], seed++);
        file.frames.push_back(std::move(frame));
        out.push_back({gif_encode(file), size[0], size[1], interlaced});
      }
    }
    return out;
  }();
  return samples;
}

size_t corpus_pixels() {
  size_t total = 0;
  for (const Sample& s : corpus()) total += size_t(s.width) * size_t(s.height);
  return total;
}

struct MemoryReader {
  const uint8_t* data;
  size_t length;
  size_t position;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  size_t n = std::min(size_t(wanted), reader->length - reader->position);
  std::memcpy(out, reader->data + reader->position, n);
  reader->position += n;
  return int(n);
}

// Decodes with giflib; returns the first image's pixels, top row first.
std::vector<uint8_t> giflib_decode(const Sample& sample, bool keep) {
  MemoryReader reader{sample.file.data(), sample.file.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (!gif) return {};
  std::vector<uint8_t> out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    benchmark::DoNotOptimize(image.RasterBits[0]);
    if (keep)
      out.assign(image.RasterBits,
                 image.RasterBits + size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height));
  }
  DGifCloseFile(gif, &error);
  return out;
}

std::vector<uint8_t> tarvo_whole(const Sample& sample) {
  int width, height, transparent;
  RgbQuad table[256];
  return decode_gif_buffer(sample.file.data(), sample.file.size(), width, height, table, transparent);
}

std::vector<uint8_t> tarvo_pieces(const Sample& sample, size_t piece) {
  auto decoder = std::make_unique<GifDecoder>();
  RgbQuad table[256];
  decoder->out_table = table;
  GifInput empty;
  decoder->run(empty);
  for (size_t at = 0; at < sample.file.size() && decoder->state != GIF_DONE; at += piece) {
    GifInput input{sample.file.data() + at, std::min(piece, sample.file.size() - at), 0, false};
    decoder->run(input);
  }
  if (decoder->state != GIF_DONE) {
    GifInput last{nullptr, 0, 0, true};
    decoder->run(last);
  }
  return std::move(decoder->pixels);
}

// Every decoder must give the same picture, or the race means nothing.
bool check_corpus() {
  for (const Sample& s : corpus()) {
    std::vector<uint8_t> reference = giflib_decode(s, true);
    std::vector<uint8_t> whole = tarvo_whole(s);
    std::vector<uint8_t> pieces = tarvo_pieces(s, 4096);
    int stride = (s.width + 3) & ~3;
    if (reference.size() != size_t(s.width) * size_t(s.height) || whole != pieces ||
        whole.size() != size_t(stride) * size_t(s.height))
      return false;
    for (int y = 0; y < s.height; ++y)
      if (std::memcmp(whole.data() + size_t(s.height - y - 1) * size_t(stride),
                      reference.data() + size_t(y) * size_t(s.width), size_t(s.width)) != 0)
        return false;
  }
  return true;
}

void BM_DecodeGifBuffer(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(tarvo_whole(s).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_pixels()));
}

void BM_GifDecoderPieces4096(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(tarvo_pieces(s, 4096).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_pixels()));
}

void BM_GiflibSlurp(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(giflib_decode(s, false).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_pixels()));
}

// Repeated so that the best of each, taken for the ratios, is not an
// accident of a busy machine.
BENCHMARK(BM_DecodeGifBuffer)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_GifDecoderPieces4096)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

// Keeps the console output and notes each benchmark's best throughput.
}  // namespace

int main(int argc, char** argv) {
  // A 24-bit display: the file's indices are kept, as giflib keeps them.
  set_display_depth(24);
  prefs.progressive_images = true;
  initialize_interleaved(argc, argv);
  if (!check_corpus()) {
    std::fprintf(stderr, "bench_gif: decoders disagree on the generated files\n");
    return 1;
  }
  size_t file_bytes = 0;
  for (const Sample& s : corpus()) file_bytes += s.file.size();
  std::printf("corpus: %zu files, %zu bytes, %zu pixels\n", corpus().size(), file_bytes, corpus_pixels());
  ThroughputReporter reporter([](const std::string&) { return double(corpus_pixels()); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double whole = reporter.best("BM_DecodeGifBuffer"), pieces = reporter.best("BM_GifDecoderPieces4096");
  double giflib = reporter.best("BM_GiflibSlurp");
  std::printf("decode_gif_buffer:        %8.1f MB/s\n", whole);
  std::printf("GifDecoder, 4096 pieces:  %8.1f MB/s\n", pieces);
  std::printf("giflib DGifSlurp:         %8.1f MB/s\n", giflib);
  if (giflib > 0) std::printf("decode_gif_buffer / DGifSlurp: %.2f (goal >= 1.00)\n", whole / giflib);
  if (whole > 0) std::printf("pieces / whole buffer:         %.2f (goal >= 0.90)\n", pieces / whole);
  benchmark::Shutdown();
  return 0;
}
