// Codec throughput on 1 MiB inputs next to memcpy of the same bytes.
// Run by hand: vesk_jni_codec_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "vesk/jni/mutf8.hpp"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string fill(const std::string& unit) {
  std::string out;
  while (out.size() + unit.size() <= kSize) out += unit;
  while (out.size() < kSize) out += 'x';
  return out;
}

// Valid UTF-8 as the three kinds of input.
const std::string& ascii() {
  static const std::string s = fill("The quick brown fox jumps over the lazy dog; /home/user/file-0123.txt ");
  return s;
}
const std::string& mixed() {
  static const std::string s = fill("path/\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80 report.txt ");
  return s;
}
const std::string& nul_and_pairs() {
  static const std::string s = fill(std::string("a\0b", 3) + "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 text ");
  return s;
}

// The same texts as the virtual machine hands them out.
const std::string& jvm(const std::string& utf8) {
  static std::string a, m, n;
  std::string& slot = &utf8 == &ascii() ? a : &utf8 == &mixed() ? m : n;
  if (slot.empty()) slot = vesk::jni::utf8_to_modified_utf8(utf8);
  return slot;
}

void BM_memcpy(benchmark::State& state, const std::string* input) {
  std::string out(input->size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), input->data(), input->size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void BM_modified_to_utf8(benchmark::State& state, const std::string* utf8) {
  const std::string& input = jvm(*utf8);
  std::string out;
  for (auto _ : state) {
    vesk::jni::modified_utf8_to_utf8(input, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Valid UTF-8 handed out as it is: the fused validate-and-copy path.
void BM_modified_to_utf8_valid(benchmark::State& state, const std::string* utf8) {
  std::string out;
  for (auto _ : state) {
    vesk::jni::modified_utf8_to_utf8(*utf8, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8->size()));
}

void BM_modified_to_utf8_fresh(benchmark::State& state, const std::string* utf8) {
  for (auto _ : state) {
    std::string out = vesk::jni::modified_utf8_to_utf8(*utf8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8->size()));
}

void BM_utf8_to_modified(benchmark::State& state, const std::string* utf8) {
  std::string out;
  for (auto _ : state) {
    vesk::jni::utf8_to_modified_utf8(*utf8, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8->size()));
}

BENCHMARK_CAPTURE(BM_memcpy, ascii, &ascii());
BENCHMARK_CAPTURE(BM_modified_to_utf8_valid, ascii, &ascii());
BENCHMARK_CAPTURE(BM_modified_to_utf8_fresh, ascii, &ascii());
BENCHMARK_CAPTURE(BM_modified_to_utf8_valid, mixed, &mixed());
BENCHMARK_CAPTURE(BM_modified_to_utf8, mixed, &mixed());
BENCHMARK_CAPTURE(BM_modified_to_utf8, nul_and_pairs, &nul_and_pairs());
BENCHMARK_CAPTURE(BM_utf8_to_modified, ascii, &ascii());
BENCHMARK_CAPTURE(BM_utf8_to_modified, mixed, &mixed());
BENCHMARK_CAPTURE(BM_utf8_to_modified, nul_and_pairs, &nul_and_pairs());

}  // namespace

BENCHMARK_MAIN();
