// The video view over a frame sink fed solid pictures: the grab shows the newest picture's colour,
// with black bars when fitted and none when filled; a new picture renders once however many repaints
// follow, an overlay repaint renders nothing; 4:2:0 pictures convert through their matrix.
#include "player/chrome/video_view.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <QLabel>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
struct VideoViewTest : kit::ViewTest {};

VideoFrame solid(int w, int h, QColor colour) {
  auto pixels = std::make_shared<PixelBuffer>();
  pixels->format = PixelBuffer::Format::bgra;
  pixels->width = w;
  pixels->height = h;
  pixels->bytesPerRow[0] = w * 4;
  pixels->bytes.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < pixels->bytes.size(); i += 4) {
    pixels->bytes[i] = std::uint8_t(colour.blue());
    pixels->bytes[i + 1] = std::uint8_t(colour.green());
    pixels->bytes[i + 2] = std::uint8_t(colour.red());
    pixels->bytes[i + 3] = 255;
  }
  return {std::move(pixels)};
}

// Video-range NV12 of one colour: (Y, U, V) bytes.
VideoFrame nv12(int w, int h, int y, int u, int v, const char* matrix) {
  auto pixels = std::make_shared<PixelBuffer>();
  pixels->format = PixelBuffer::Format::nv12;
  pixels->width = w;
  pixels->height = h;
  pixels->bytesPerRow = {w, w, 0, 0};
  pixels->planeOffset = {0, std::size_t(w) * h, 0, 0};
  pixels->bytes.resize(std::size_t(w) * h * 3 / 2);
  std::fill_n(pixels->bytes.begin(), w * h, std::uint8_t(y));
  for (std::size_t i = std::size_t(w) * h; i < pixels->bytes.size(); i += 2) {
    pixels->bytes[i] = std::uint8_t(u);
    pixels->bytes[i + 1] = std::uint8_t(v);
  }
  pixels->yCbCrMatrix = matrix;
  return {std::move(pixels)};
}

TEST_F(VideoViewTest, PaintsNewestPictureFittedWithBarsOrFilledWithout) {
  VideoView view;
  view.resize(320, 320);
  view.show();
  kit::settle();
  auto sink = view.sink();
  // A 2:1 picture in a square view: bars above and below when fitted.
  std::thread feeder([&] {
    sink(solid(64, 32, Qt::blue));
    sink(solid(64, 32, Qt::red));  // newer, before the view took the first
  });
  feeder.join();
  kit::settle();
  EXPECT_EQ(view.framesRendered(), 1u);  // the burst rendered once, with the newest picture
  QImage shot = kit::image(view);
  kit::snapshot(view, "player_chrome", "video_fitted");
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(160, 160)), kit::ColourFamily::red);
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(160, 20)), kit::ColourFamily::black);
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(160, 300)), kit::ColourFamily::black);
  view.setFilled(true);
  kit::settle();
  shot = kit::image(view);
  kit::snapshot(view, "player_chrome", "video_filled");
  for (QPoint at : {QPoint(160, 2), QPoint(160, 317), QPoint(2, 160), QPoint(317, 160)})
    EXPECT_EQ(kit::colourFamily(shot.pixelColor(at)), kit::ColourFamily::red) << at.x() << "," << at.y();
  EXPECT_EQ(view.framesRendered(), 1u);  // fill changes the drawing, not the picture
}

TEST_F(VideoViewTest, OverlayRepaintRendersNothingNewPictureRendersOnce) {
  QWidget screen;
  screen.resize(200, 100);
  auto* view = new VideoView(&screen);
  view->resize(200, 100);
  auto* overlay = new QLabel("caption", &screen);
  overlay->move(20, 20);
  screen.show();
  kit::settle();
  view->sink()(solid(20, 10, Qt::green));
  kit::settle();
  ASSERT_EQ(view->framesRendered(), 1u);
  for (int i = 0; i < 5; ++i) {
    overlay->setText(QString("caption %1").arg(i));
    overlay->repaint();
  }
  kit::settle();
  EXPECT_EQ(view->framesRendered(), 1u);
  view->sink()(solid(20, 10, Qt::yellow));
  kit::settle();
  EXPECT_EQ(view->framesRendered(), 2u);
  EXPECT_EQ(kit::colourFamily(kit::image(*view).pixelColor(180, 80)), kit::ColourFamily::yellow);
}

TEST_F(VideoViewTest, ConvertsFourTwoZeroAndRefusesShortBuffers) {
  // BT.709 video range: Y 63, U 102, V 240 is about (255, 0, 0); Y 173, U 42, V 26 about (0, 255, 0).
  const QImage red = frameImage(*nv12(4, 4, 63, 102, 240, "bt709").pixels);
  ASSERT_FALSE(red.isNull());
  EXPECT_EQ(kit::colourFamily(red.pixelColor(1, 1)), kit::ColourFamily::red);
  const QImage green = frameImage(*nv12(4, 4, 173, 42, 26, "bt709").pixels);
  EXPECT_EQ(kit::colourFamily(green.pixelColor(3, 3)), kit::ColourFamily::green);
  VideoFrame shortFrame = nv12(4, 4, 63, 102, 240, "bt709");
  auto cut = std::make_shared<PixelBuffer>(*shortFrame.pixels);
  cut->bytes.resize(20);
  EXPECT_TRUE(frameImage(*cut).isNull());
  PixelBuffer empty;
  EXPECT_TRUE(frameImage(empty).isNull());
  // A sink kept past its view posts nothing.
  QueuedVideoRenderer::FrameSink sink;
  {
    VideoView gone;
    sink = gone.sink();
  }
  sink(solid(2, 2, Qt::red));
  kit::settle();
}

// ffmpeg's test picture as raw NV12 and P010, converted by ffmpeg's exactly rounded path (nearest chroma,
// as the view does) and by the view: every channel of every pixel within a few codes (the fast path's
// rounding differs by instruction set), on average within one.
TEST(VideoPictureTest, ConversionMatchesFfmpegsOwn) {
  platform::testing::TempFolder folder{"video-picture"};
  const int w = 96, h = 64;
  struct Case {
    const char* ffmpegFormat;
    PixelBuffer::Format format;
    int sampleBytes;
    const char* matrix;
  };
  for (const Case& c : {Case{"nv12", PixelBuffer::Format::nv12, 1, "bt709"},
                        Case{"p010le", PixelBuffer::Format::p010, 2, "bt709"},
                        Case{"nv12", PixelBuffer::Format::nv12, 1, "bt601"},
                        Case{"p010le", PixelBuffer::Format::p010, 2, "bt2020"}}) {
    SCOPED_TRACE(std::string(c.ffmpegFormat) + " " + c.matrix);
    const std::string raw = (folder.path() / "picture.yuv").string();
    const std::string rgb = (folder.path() / "picture.bgra").string();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    platform::testing::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                  ":rate=1 -frames:v 1 -pix_fmt " + c.ffmpegFormat + " -f rawvideo '" + raw + "'");
    platform::testing::runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(c.ffmpegFormat) +
                                  " -s " + size + " -i '" + raw + "' -vf scale=in_color_matrix=" + c.matrix +
                                  ":in_range=tv:out_range=pc:flags=neighbor+accurate_rnd"
                                  ",format=bgra -f rawvideo '" + rgb + "'");
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<std::uint8_t> yuv = slurp(raw), reference = slurp(rgb);
    ASSERT_EQ(yuv.size(), std::size_t(w) * h * 3 / 2 * c.sampleBytes);
    ASSERT_EQ(reference.size(), std::size_t(w) * h * 4);
    PixelBuffer pixels;
    pixels.format = c.format;
    pixels.width = w;
    pixels.height = h;
    pixels.bytesPerRow = {w * c.sampleBytes, w * c.sampleBytes, 0, 0};
    pixels.planeOffset = {0, std::size_t(w) * h * c.sampleBytes, 0, 0};
    pixels.bytes.assign(yuv.begin(), yuv.end());
    pixels.yCbCrMatrix = c.matrix;
    const QImage image = frameImage(pixels);
    ASSERT_FALSE(image.isNull());
    int worst = 0;
    double total = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb got = image.pixel(x, y);
        const std::uint8_t* want = &reference[(std::size_t(y) * w + x) * 4];  // B, G, R, A
        for (int d : {std::abs(qBlue(got) - want[0]), std::abs(qGreen(got) - want[1]), std::abs(qRed(got) - want[2])}) {
          worst = std::max(worst, d);
          total += d;
        }
      }
    RecordProperty(std::string("worst_") + c.ffmpegFormat + "_" + c.matrix, worst);
    EXPECT_LE(total / (w * h * 3), 1.0);
    EXPECT_LE(worst, 3) << "mean " << total / (w * h * 3);
  }
}

}  // namespace
}  // namespace tamsel::player::chrome
