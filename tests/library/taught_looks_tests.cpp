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

Subject seen(float x, std::optional<std::vector<float>> face = std::nullopt) {
  Subject subject;
  subject.embedding = {x, 1.0f};
  subject.face_embedding = std::move(face);
  return subject;
}

// A completed photo's report about its unfinished picture is forgotten,
// and with it every look drawn from it, under whichever numbers; a look
// another photo's report holds too (the same picture imported twice) stays.
TEST(TaughtLooks, TakingBackAReportRemovesTheLooksDrawnFromItAndNoOthers) {
  const std::vector<float> face = {0.0f, 1.0f};
  Gallery gallery;
  gallery.numbers["5"] = {look(1), look(2), look(3)};
  gallery.numbers["8"] = {look(2)};  // a split filing teaches one look to two numbers
  gallery.numbers["9"] = {look(4)};
  gallery.numbers["11"] = {look(5)};  // the report saw this body with a face
  gallery.numbers["12"] = {Sample{{6.0f, 1.0f}, face}};
  Photo other;
  other.subjects = {seen(3)};
  const std::vector<Subject> report = {seen(2), seen(3), seen(4), seen(5, face), seen(6, face), seen(7)};

  EXPECT_TRUE(take_back_report_looks(gallery, report, {other}));
  EXPECT_EQ(to_compact_json(gallery), to_compact_json(Gallery{{{"11", {look(5)}}, {"5", {look(1), look(3)}}}}));
  EXPECT_FALSE(take_back_report_looks(gallery, report, {other}));
  EXPECT_FALSE(take_back_report_looks(gallery, {}, {}));
}

}  // namespace
}  // namespace corvanta
