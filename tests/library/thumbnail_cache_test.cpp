/*
 * Tests make_thumbnail, which answers a photo's small or large thumbnail as base64 JPEG text. It
 * caches the result in the event data folder's thumbs directory as the photo id plus ".jpg" or
 * "_lg.jpg". ThumbnailTest imports card files through import_files, and size_of decodes each
 * answer to its pixel size. The cases cover scaling and orientation, RAW previews, failures that
 * must cache nothing, a failed cache write and concurrent requests.
 */
#include <gtest/gtest.h>

#include "library/filing.hpp"
#include "library/import.hpp"
#include "library/import_fixture.hpp"
#include "library/thumbnail.hpp"
#include "platform/base64.hpp"
#include "quality/image.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::write_file;

// add imports one card file, checks that exactly one photo was imported, and takes the id of the
// catalog's last photo as the new one.
class ThumbnailTest : public testing::ImportFixture {
 protected:
  // Imports one file of the card and answers its photo id.
  std::string add(const std::string& name, const Bytes& bytes) {
    write_file(card / name, bytes);
    const auto summary = import_files(data_root, event_id, {(card / name).string()}, false, 1);
    EXPECT_TRUE(summary && summary->imported == 1);
    return load().photos.back().id;
  }
  // Lists the cache file names in sorted order. Because the error_code form of directory_iterator
  // does not throw, a missing folder simply gives an empty list.
  std::vector<std::string> thumbs_folder() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(event_data_dir(root) / "thumbs", ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Decodes base64 and then the image. On either failure it records a test failure and answers a
// zero size, so the caller's size check fails as well.
ImageSize size_of(const std::string& base64) {
  const auto bytes = base64_decode(base64);
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  const auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(img);
  return img ? ImageSize{img->width, img->height} : ImageSize{};
}

// The long side is scaled to 480 for small and 1600 for large. For 3000x2000, small is 480x320,
// and large is 1600 by 2000×1600/3000 ≈ 1066.67, answered as 1067. After the source and every copy
// are removed, both answers come unchanged from the cache.
TEST_F(ThumbnailTest, BothSizesAreBuiltFromThePhotoAndCached) {
  testing::JpegSpec spec;
  spec.width = 3000;
  spec.height = 2000;
  spec.pixel = testing::solid(20, 140, 200);
  const std::string id = add("big.jpg", testing::make_jpeg(spec));
  const auto small = make_thumbnail(data_root, event_id, id, false);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(size_of(*small), (ImageSize{480, 320}));
  const auto large = make_thumbnail(data_root, event_id, id, true);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(size_of(*large), (ImageSize{1600, 1067}));
  EXPECT_EQ(thumbs_folder(), (std::vector<std::string>{id + ".jpg", id + "_lg.jpg"}));

  // With the source and every copy gone the cache still answers, unchanged.
  fs::remove(card / "big.jpg");
  fs::remove_all(root / "Unsorted");
  EXPECT_EQ(make_thumbnail(data_root, event_id, id, false), small);
  EXPECT_EQ(make_thumbnail(data_root, event_id, id, true), large);
}

// The card file is emptied after import, yet the thumbnail is still 480x320. So the thumbnail is
// not built from the reused card file.
TEST_F(ThumbnailTest, AReusedCardFileIsNotShownForThePhoto) {
  testing::JpegSpec spec;
  spec.width = 600;
  spec.height = 400;
  spec.pixel = testing::solid(20, 140, 200);
  const std::string id = add("IMG_0001.JPG", testing::make_jpeg(spec));
  write_file(card / "IMG_0001.JPG", Bytes{});  // the card, formatted and reused
  const auto small = make_thumbnail(data_root, event_id, id, false);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(size_of(*small), (ImageSize{480, 320}));
}

// The RAW wraps a 300x200 preview, and the small thumbnail is 480x320. So a preview smaller than
// the target is scaled up, not kept at its own size.
TEST_F(ThumbnailTest, RawPhotosAreShownThroughTheirPreview) {
  const std::string id = add("r.nef", testing::raw_file(testing::small_jpeg(nullptr, 300, 200)));
  const auto small = make_thumbnail(data_root, event_id, id, false);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(size_of(*small), (ImageSize{480, 320}));
}

TEST_F(ThumbnailTest, PortraitPhotosAndPreviewsStandUpright) {
  // Stored 600x400 as the sensor sees it, tagged to be turned a quarter turn.
  const auto photo = [](std::optional<std::uint32_t> orientation) {
    testing::JpegSpec spec;
    spec.width = 600;
    spec.height = 400;
    if (orientation) spec.app1 = {testing::exif_orientation_payload(*orientation)};
    return testing::make_jpeg(spec);
  };
  const auto raw = [](std::uint32_t container, const Bytes& preview) {
    Bytes file = testing::tiff_with_orientation(container);
    testing::append(file, preview);
    testing::append(file, testing::lossless_stream(preview.size() * 3));
    return file;
  };
  // A JPEG tagged 6 stands upright. A RAW tagged 8 with an untagged preview turns by the
  // container's tag. A RAW tagged 6 whose preview is tagged 1 stays landscape, so the preview's
  // own tag decides. A container tagged 1 stays landscape.
  struct Case {
    const char* name;
    Bytes bytes;
    ImageSize small, large;
  };
  const std::vector<Case> cases = {
      {"portrait.jpg", photo(6), {320, 480}, {1067, 1600}},
      {"preview-untagged.nef", raw(8, photo(std::nullopt)), {320, 480}, {1067, 1600}},
      {"preview-tagged.cr2", raw(6, photo(1)), {480, 320}, {1600, 1067}},
      {"landscape.dng", raw(1, photo(std::nullopt)), {480, 320}, {1600, 1067}},
  };
  for (const Case& c : cases) {
    const std::string id = add(c.name, c.bytes);
    const auto small = make_thumbnail(data_root, event_id, id, false);
    ASSERT_TRUE(small) << c.name << ": " << small.error();
    EXPECT_EQ(size_of(*small), c.small) << c.name;
    const auto large = make_thumbnail(data_root, event_id, id, true);
    ASSERT_TRUE(large) << c.name << ": " << large.error();
    EXPECT_EQ(size_of(*large), c.large) << c.name;
  }
}

// Each failure is answered as text for both sizes and leaves the thumbs folder empty. gone.png is
// removed from both the card and Unsorted, so no file is left to read.
TEST_F(ThumbnailTest, FailuresLeaveNothingCached) {
  const std::string webp = add("w.webp", testing::webp_bytes);
  const std::string bare_raw = add("bare.cr2", testing::lossless_stream(4000));
  const std::string gone = add("gone.png", testing::make_rgb_png(10, 10, testing::pattern()));
  // A JPEG cut in half, without its end marker, as a card or a copy broken
  // off leaves it; and a file with no bytes at all.
  testing::JpegSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.pixel = testing::noise(7);
  Bytes cut_bytes = testing::make_jpeg(spec);
  cut_bytes.resize(cut_bytes.size() / 2);
  const std::string cut = add("cut.jpg", cut_bytes);
  const std::string empty = add("empty.jpg", Bytes{});
  fs::remove(card / "gone.png");
  fs::remove(root / "Unsorted" / "gone.png");
  struct Case {
    std::string event, photo, error;
  };
  const std::vector<Case> cases = {
      {event_id, webp, "WebP images cannot be decoded here"},
      {event_id, bare_raw, "No JPEG preview found inside this RAW file"},
      {event_id, gone, "The photo file is missing"},
      {event_id, cut, "Could not decode the JPEG image: Corrupt JPEG data: premature end of data segment"},
      {event_id, empty, "The image format could not be recognised"},
      {event_id, "5d0b3c57-0000-4000-8000-000000000000", "Photo not found"},
      {"no-such-event", webp, "Event not found"},
  };
  for (const Case& c : cases) {
    for (bool large : {false, true}) {
      const auto got = make_thumbnail(data_root, c.event, c.photo, large);
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_TRUE(thumbs_folder().empty());
}

// A plain file at the thumbs path makes the cache write fail. The thumbnail is then not answered
// at all; the call returns an OS error text. Once the file is removed, the folder is made and only
// the small size is cached.
TEST_F(ThumbnailTest, AFailedCacheWriteIsReportedAndLeavesNoFile) {
  const std::string id = add("p.png", testing::make_rgb_png(30, 20, testing::pattern()));
  // A file where the cache folder must go.
  write_file(event_data_dir(root) / "thumbs", "not a folder");
  const auto got = make_thumbnail(data_root, event_id, id, false);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("(os error "), std::string::npos) << got.error();
  fs::remove(event_data_dir(root) / "thumbs");
  const auto again = make_thumbnail(data_root, event_id, id, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(size_of(*again), (ImageSize{480, 320}));
  EXPECT_EQ(thumbs_folder(), (std::vector<std::string>{id + ".jpg"}));
}

// Eight threads ask at once, the even-numbered ones for the large size. Every answer must decode
// to its full size, and afterwards only the two cache files remain.
TEST_F(ThumbnailTest, ConcurrentRequestsAllGetTheWholeFile) {
  const std::string id = add("p.png", testing::make_rgb_png(300, 200, testing::noise(3)));
  std::vector<std::thread> threads;
  std::vector<std::expected<std::string, std::string>> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = make_thumbnail(data_root, event_id, id, i % 2 == 0); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error();
    EXPECT_EQ(size_of(*answers[i]), i % 2 == 0 ? (ImageSize{1600, 1067}) : (ImageSize{480, 320}));
  }
  EXPECT_EQ(thumbs_folder(), (std::vector<std::string>{id + ".jpg", id + "_lg.jpg"}));
}

}  // namespace
}  // namespace corvanta
