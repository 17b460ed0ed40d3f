// Every malformed shape a request may take is answered as its error, never thrown: the cases the
// fuzzer (scripts/fuzz.sh) found and the seeds it starts from, then a seeded generator's mutations
// of them, so an ordinary build tries the same ground.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/request_harness.h"

namespace fs = std::filesystem;
using quorva::shell::fuzz::run_request;

namespace {

// Reads each entry of the corpus folder as a pair of file name and raw bytes. The name serves as
// the label of a failing case.
std::vector<std::pair<std::string, std::string>> corpus() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(QUORVA_FUZZ_CORPUS)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // directory_iterator gives no fixed order. Sorting makes an index stand for the same case on
  // each run, which the seeded mutations need to be repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RequestFuzz, EveryFoundCaseIsAnsweredAsItsError) {
  const auto cases = corpus();
  // With no cases the loop below would pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& [name, text] : cases) EXPECT_EQ(run_request(text), "") << name;
}

TEST(RequestFuzz, SeededMutationsOfTheCasesAreAnsweredToo) {
  const auto cases = corpus();
  // Pieces a mutation splices in: the numbers, texts and shapes the readers choke on.
  const std::vector<std::string> pieces = {"1e400",
                                           "-1e400",
                                           "1e-400",
                                           std::string(400, '9'),
                                           "-0",
                                           "0.0e0",
                                           "\"\\ud800\"",
                                           "\"\\udc00\\ud800\"",
                                           "\"\\u0000\"",
                                           "\xff",
                                           "\xc0\xaf",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "[",
                                           "]",
                                           "{",
                                           "}",
                                           ",",
                                           ":",
                                           "\"",
                                           "\\",
                                           "null",
                                           "true",
                                           "[[[[[[[[",
                                           "{\"id\":",
                                           "{\"cmd\":\"echo\",\"args\":",
                                           "\"values\":[",
                                           "NaN",
                                           "Infinity",
                                           "\n",
                                           std::string(1, '\0')};
  // The seed is fixed and mt19937 yields the same sequence everywhere, so a round number leads
  // back to the same text as long as the corpus and the pieces stay unchanged.
  std::mt19937 random(20260417);
  size_t tried = 0;
  for (int round = 0; round < 20'000; ++round) {
    // Takes a fresh copy, so edits don't pile up from round to round: a text is one to four edits
    // away from a stored case.
    std::string text = cases[random() % cases.size()].second;
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      // Ranges from 0 to the size inclusive, so an insertion can also append. At the end position
      // erase is legal and removes nothing; only the overwrite below has to check the bound.
      const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          // The piece goes in at any byte, even inside a string or a multi-byte character.
          text.insert(at, pieces[random() % pieces.size()]);
          break;
        case 1:
          text.erase(at, random() % 8);
          break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(random() % 256);
      }
    }
    const std::string broke = run_request(text);
    // An empty result means the request was answered properly. ASSERT stops at the first text that
    // breaks, and the message shows no more than its first 400 bytes.
    ASSERT_EQ(broke, "") << "round " << round << ": " << text.substr(0, 400);
    ++tried;
  }
  std::printf("%zu mutated requests answered\n", tried);
}

}  // namespace
