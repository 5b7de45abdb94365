/*
 * Checks how networks get into the engine: the built-in one, a blank new one, files named directly
 * or through NN_File, and images handed straight to parse_network. Most tests run a load with
 * stdout captured and compare the printed text exactly, then look at the global network to see
 * whether it was replaced or kept. Because that network and the options are shared by the whole
 * process, each test that loads through them holds a guard that puts the standard state back at
 * its end. The truncation test works on local Network objects instead and needs no guard.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/settings.h"
#include "eval/network.h"
#include "eval/nn.h"
#include "eval_test_util.h"
#include "nn_test_util.h"

namespace {

using nn_test::NetSpec;

// The checksum of Networks/orvex.nn, the network built into the engine;
// it changes whenever a newly trained network replaces the file, and so
// may its width.
constexpr uint64_t kEmbeddedFnv1a = 0x589F47D047FD520EULL;
constexpr int64_t kEmbeddedHidden = 1536;
// 1572 input rows and 8 output rows of one value per hidden unit, then 8 single values: 1580 *
// 1536 + 8 = 2426888.
constexpr int64_t kEmbeddedCount = (1572 + 8) * kEmbeddedHidden + 8;

// FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo 2^64. Empty
// data gives the starting constant.
uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ULL;
  }
  return h;
}

// The work is in the destructor so that it also runs when a failed ASSERT_ leaves the test body
// early.
struct RestoreStandardNetwork {
  ~RestoreStandardNetwork() {
    set_default_options(options);
    nn_test::ensure_standard_network();
  }
};

// Without a name the load goes through load_network, which takes the file from options.NN_File;
// with one, that option is bypassed. The result comes back in ok, since the return value is the
// printed text.
std::string output_of_load(bool& ok, const char* name = nullptr) {
  testing::internal::CaptureStdout();
  ok = name ? load_network_from(name) : load_network();
  return testing::internal::GetCapturedStdout();
}

TEST(NetworkLoad, TheEmbeddedNetworkIsTheRepositoryFile) {
  RestoreStandardNetwork restore;
  const uint8_t* data = embedded_network_data();
  const size_t size = embedded_network_size();
  // An 18-byte header and two bytes per value: 18 + 2 * 2426888 = 4853794.
  EXPECT_EQ(size, static_cast<size_t>(18 + 2 * kEmbeddedCount));
  EXPECT_EQ(fnv1a(data, size), kEmbeddedFnv1a);

  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/../../Networks/orvex.nn", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must stop the test on a mismatch, as the memcmp below reads size bytes from both buffers.
  ASSERT_EQ(file.size(), size);
  EXPECT_EQ(memcmp(file.data(), data, size), 0);

  bool ok = false;
  EXPECT_EQ(output_of_load(ok, "embedded"), "info string loaded embedded network\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(network.inputs_board, 1536);
  EXPECT_EQ(network.inputs_extra, 36);
  EXPECT_EQ(network.inputs, 1572);
  EXPECT_EQ(network.hidden1, kEmbeddedHidden);
  EXPECT_EQ(network.hidden2, 0);
  EXPECT_EQ(network.buckets, 7);
  EXPECT_EQ(network.count, kEmbeddedCount);
  EXPECT_EQ(network.w3_size, 0);
  EXPECT_EQ(network.w2_size, 8 * kEmbeddedHidden);
  // The loaded values are the file's, scaled: spot checks across the blocks.
  auto file_value = [&](int64_t i) { return static_cast<int16_t>(file[18 + 2 * i] | (file[19 + 2 * i] << 8)); };
  // In the file the rows follow each other at the hidden width, while in memory they start stride
  // values apart, so the two sides are indexed differently.
  const int64_t h = kEmbeddedHidden;
  for (int64_t row : {0, 700, 1571})
    for (int64_t j : {int64_t{0}, int64_t{3}, h - 1})
      EXPECT_EQ(network.w1[row * network.stride + j], network_value_from_file(file_value(row * h + j)));
  for (int64_t j : {int64_t{0}, int64_t{1}, h - 1})
    EXPECT_EQ(network.w2[7 * network.stride + j], network_value_from_file(file_value(1572 * h + 7 * h + j)));
  // The last 8 file values form the tail: index count - 8 is tail[0], so count - 7 is tail[1].
  EXPECT_EQ(network.tail[1], network_value_from_file(file_value(kEmbeddedCount - 7)));
}

TEST(NetworkLoad, FileValuesScaleByPointEighteenTowardZero) {
  EXPECT_EQ(network_value_from_file(50), 9);
  // -6675 * 0.18 = -1201.5, which rounding down would turn into -1202.
  EXPECT_EQ(network_value_from_file(-6675), -1201);
  EXPECT_EQ(network_value_from_file(-5), 0);
  EXPECT_EQ(network_value_from_file(32767), 5898);
  // Every loaded value has a file value that loads back to it.
  for (int v = -32768; v <= 32767; ++v) {
    const int16_t w = network_value_from_file(v);
    // The file value need not come back as v itself, since several share one loaded value: 50 to
    // 55 all load as 9.
    ASSERT_EQ(network_value_from_file(network_value_to_file(w)), w) << v;
  }
}

TEST(NetworkLoad, NewAndPathsAndTheirMessages) {
  RestoreStandardNetwork restore;
  bool ok = false;
  EXPECT_EQ(output_of_load(ok, "new"), "creating new net...\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(network.id, 661);
  EXPECT_EQ(network.hidden1, 1024);
  // The same layout as the embedded network at width 1024: 1580 * 1024 + 8.
  EXPECT_EQ(network.count, 1617928);
  auto t = eval_test::make_thread_without_network_check();
  eval_test::load(*t, "r1bqk2r/pp1n1ppp/2pbpn2/3p4/2PP4/2N1PN2/PPQ2PPP/R1B1KB1R w KQkq -");
  EXPECT_EQ(evaluate_nn(*t), 0);  // all weights 0

  NetSpec spec;
  const std::string path = nn_test::write_file("named.nn", nn_test::image(spec, nn_test::file_values(spec)));
  EXPECT_EQ(output_of_load(ok, path.c_str()), "info string loaded " + path + "\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(network.id, spec.id);
  EXPECT_STREQ(network.source, path.c_str());

  // Only the exact text "embedded" names the built-in network.
  EXPECT_EQ(output_of_load(ok, "embedded2"), "info string can't open embedded2\n");
  EXPECT_FALSE(ok);
}

// Files that make no usable network: the load fails with a reason, and the
// network in use stays, with NN_File set back to its name.
TEST(NetworkLoad, BadFilesKeepTheNetworkInUse) {
  RestoreStandardNetwork restore;
  NetSpec good;
  const std::vector<uint8_t> good_image = nn_test::image(good, nn_test::file_values(good));
  const std::string kept = nn_test::write_file("kept.nn", good_image);
  ASSERT_TRUE(nn_test::install(kept));
  const uint32_t generation = network.generation;

  // Header fields are 16-bit, low byte first, so field 4 sits in bytes 8 and 9; -300 is stored as
  // D4 FE. Works on a copy, leaving good_image intact for the other cases.
  auto with_header = [&](int field, int value) {
    std::vector<uint8_t> b = good_image;
    b[2 * field] = static_cast<uint8_t>(value & 0xFF);
    b[2 * field + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    return b;
  };
  // Builds the values to match the altered spec, so the count agrees with the sizes and only the
  // limit is broken.
  auto sized = [&](NetSpec s) { return nn_test::image(s, nn_test::file_values(s)); };
  NetSpec wide;
  wide.hidden1 = NN_MAX_HIDDEN1 + 1;
  NetSpec deep;
  deep.hidden2 = NN_MAX_HIDDEN2 + 1;
  std::vector<uint8_t> miscounted = good_image;
  // The count starts at byte 14; flipping its lowest bit puts it off by one while the layer sizes
  // stay valid.
  miscounted[14] ^= 1;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Each reason also pins the order of the checks: an edited header keeps the old count, so a
  // range message shows that ranges are tested before the count.
  const Case cases[] = {
      {"empty", {}, "the file ends before its header"},
      {"short header", std::vector<uint8_t>(good_image.begin(), good_image.begin() + 16), "the file ends before its header"},
      {"short values", std::vector<uint8_t>(good_image.begin(), good_image.end() - 1), "the file ends before its values"},
      {"one value short", std::vector<uint8_t>(good_image.begin(), good_image.end() - 2), "the file ends before its values"},
      {"longer", [&] { auto b = good_image; b.push_back(0); return b; }(), "the file is longer than its values"},
      {"board inputs", with_header(2, 64), "inputs_board must be 1536"},
      {"extra inputs", with_header(3, -1), "inputs_extra is negative"},
      {"no first layer", with_header(4, 0), "hidden1 must lie between 1 and 4096"},
      {"negative first layer", with_header(4, -300), "hidden1 must lie between 1 and 4096"},
      {"too wide", sized(wide), "hidden1 must lie between 1 and 4096"},
      {"negative second layer", with_header(5, -1), "hidden2 must lie between 0 and 512"},
      {"too deep", sized(deep), "hidden2 must lie between 0 and 512"},
      {"no buckets", with_header(6, 0), "buckets must be at least 1"},
      {"count", miscounted, "the value count does not match the layer sizes"},
      {"sizes of another file", with_header(4, 301), "the value count does not match the layer sizes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = nn_test::write_file("bad.nn", c.bytes);
    // Needed in every round, because the failed load before it has set NN_File back to the kept
    // name.
    copy_field(options.NN_File, NN_FILE_FIELD, path.c_str());
    bool ok = true;
    const std::string out = output_of_load(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "info string " + path + " is not a usable network file: " + c.reason + "\n" +
                       "info string keeping the network loaded from " + kept + "\n");
    EXPECT_EQ(network.generation, generation);
    EXPECT_STREQ(options.NN_File, kept.c_str());
  }

  // A missing file and a folder.
  for (const std::string& path : {nn_test::temp_path("missing.nn"), std::string(testing::TempDir())}) {
    copy_field(options.NN_File, NN_FILE_FIELD, path.c_str());
    bool ok = true;
    const std::string out = output_of_load(ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("info string keeping the network loaded from " + kept), std::string::npos) << out;
    EXPECT_EQ(network.generation, generation);
  }
  bool ok = true;
  // Loading by name prints only this line, without the one about the network being kept.
  EXPECT_EQ(output_of_load(ok, nn_test::temp_path("missing.nn").c_str()),
            "info string can't open " + nn_test::temp_path("missing.nn") + "\n");
}

// parse_network on every truncation of a small valid image never reads past
// the end and refuses all but the full one.
TEST(NetworkLoad, EveryTruncationIsRefused) {
  NetSpec s;
  s.hidden1 = 1;
  s.inputs_extra = 0;
  const std::vector<uint8_t> full = nn_test::image(s, nn_test::file_values(s));
  // Lengths 0, 97, 194 and so on: the first has no header, the rest end among the values, the odd
  // ones in the middle of a value.
  for (size_t size = 0; size < full.size(); size += 97) {
    // A vector of exactly this size, so that a read past the end leaves the allocation and a
    // memory checker can see it.
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(size));
    Network net;
    char error[160];
    EXPECT_FALSE(parse_network(part.data(), part.size(), net, error, sizeof(error), false)) << size;
    // A refused image leaves nothing to free.
    EXPECT_EQ(net.values, nullptr);
  }
  Network net;
  char error[160];
  ASSERT_TRUE(parse_network(full.data(), full.size(), net, error, sizeof(error), false));
  EXPECT_EQ(net.hidden1, 1);
  // Rows are padded even at width 1, so weights must be addressed through stride, not hidden1.
  EXPECT_EQ(net.stride, 256);
  free_network(net);
}

}  // namespace
