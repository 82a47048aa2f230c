// The captcha package: one challenge per call, a random text and an image that shows it
// among noise dots and sine curves.
//
// New may run on many threads at once; each call has its own options, text and image, and
// draws from its thread's own generator. The package shares only its parsed font (read-only).
// It prints nothing; failures are returned.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "color.h"
#include "raster.h"

namespace captcha {

// The settings of one captcha. New makes a fresh one per call; option functions change it.
struct Options {
  Color BackgroundColor;  // default fully transparent
  std::string CharPreset = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::int64_t TextLength = 6;
  std::int64_t CurveNumber = 2;
  double FontDPI = 72;
  double FontScale = 1;
  double Noise = 1;
  std::vector<Color> Palette;

  // Only New sets these; option functions cannot reach them.
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }

 private:
  friend Options newDefaultOption(std::int64_t width, std::int64_t height);
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
};

// An option function: receives the record of the call being made.
using SetOption = std::function<void(Options&)>;

// Where WriteImage writes: a failure text stops the encoding.
using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;

// A captcha: its text (the expected answer) and its image. Belongs to the caller.
class Data {
 public:
  std::string Text;

  // Writes the image as PNG; the encoder's or the sink's failure, or none.
  std::expected<void, std::string> WriteImage(const Sink& sink) const;

  const Image& image() const { return img_; }

 private:
  friend std::expected<Data, std::string> New(std::int64_t, std::int64_t,
                                              const std::vector<SetOption>&);
  Data(std::string text, Image img) : Text(std::move(text)), img_(std::move(img)) {}
  Image img_;
};

// A new captcha of width × height pixels, the option functions applied in order.
// The caller keeps within the limits: TextLength ≥ 1, CharPreset not empty, width at least
// twice the text's length in UTF-8 bytes, height ≥ 3 (≥ 6 with curves), 0 < Noise ≤ 28.
std::expected<Data, std::string> New(std::int64_t width, std::int64_t height,
                                     const std::vector<SetOption>& option = {});

// The defaults, for width × height.
Options newDefaultOption(std::int64_t width, std::int64_t height);

// A sink that appends to out.
Sink appendTo(std::string& out);

}  // namespace captcha
