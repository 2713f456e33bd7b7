// What a filing taught the looks file, and taking exactly that back.

#include "library/taught_looks.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

Sample look(float x) { return Sample{{x, 1.0f}, std::nullopt}; }

TEST(TaughtLooks, TakingBackRemovesWhatWasAddedAndReturnsWhatWasPushedOut) {
  // "5" held a, b (full at two samples); the filing added c (pushing a out)
  // and then d (pushing b out); "8" gained e where it had none.
  TaughtLooks taught;
  note_looks_change(taught, "5", {look(1), look(2)}, {look(2), look(3)});
  note_looks_change(taught, "5", {look(2), look(3)}, {look(3), look(4)});
  note_looks_change(taught, "8", {}, {look(5)});
  // A look added and pushed out within the same filing is simply gone.
  note_looks_change(taught, "5", {look(3), look(4)}, {look(4), look(6)});

  Gallery gallery;
  gallery.numbers["5"] = {look(4), look(6)};
  gallery.numbers["8"] = {look(5)};
  gallery.numbers["9"] = {look(9)};
  EXPECT_TRUE(take_back_taught_looks(gallery, taught));
  EXPECT_EQ(to_compact_json(gallery), to_compact_json(Gallery{{{"5", {look(1), look(2)}}, {"9", {look(9)}}}}));
  // Taking back twice changes nothing more.
  EXPECT_FALSE(take_back_taught_looks(gallery, taught));
}

}  // namespace
}  // namespace corvanta
