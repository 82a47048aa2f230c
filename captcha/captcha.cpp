/*
 * Builds a captcha in one pass: settings are made and adjusted, checked, and then used to draw a
 * random text and its picture. Each step can end the call with an error text, so a caller gets
 * either a complete captcha or none. The finished object keeps raw pixels, and PNG encoding
 * happens only when the image is written to a sink.
 */
#include "captcha.h"

#include <cmath>

#include "draw.h"
#include "png.h"
#include "random.h"

namespace captcha {
namespace {

// The largest side New draws; beyond it the arithmetic and the allocation stop being sane.
constexpr std::int64_t kMaxSide = 1 << 14;

// New's limits, which keep every draw's bound at least 1 and every division defined. Outside
// them New fails instead of drawing.
std::expected<void, std::string> checkLimits(const Options& opts) {
  if (opts.TextLength < 1 || opts.TextLength > kMaxSide) {
    return std::unexpected("captcha: text length out of range");
  }
  if (opts.CharPreset.empty()) return std::unexpected("captcha: empty character preset");
  if (opts.width() < 1 || opts.height() < 3 || opts.width() > kMaxSide ||
      opts.height() > kMaxSide) {
    return std::unexpected("captcha: image size out of range");
  }
  if (opts.CurveNumber > 0 && opts.height() < 6) {
    return std::unexpected("captcha: image too low for curves");
  }
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(opts.Noise > 0 && opts.Noise <= 28)) return std::unexpected("captcha: noise out of range");
  if (!std::isfinite(opts.FontDPI) || !std::isfinite(opts.FontScale)) {
    return std::unexpected("captcha: font settings out of range");
  }
  return {};
}

}  // namespace

Options newDefaultOption(std::int64_t width, std::int64_t height) {
  Options options;
  options.width_ = width;
  options.height_ = height;
  return options;
}

std::expected<Data, std::string> New(std::int64_t width, std::int64_t height,
                                     const std::vector<SetOption>& option) {
  Options options = newDefaultOption(width, height);
  // The option functions run before the limits are checked, so whatever they set is covered by the
  // check.
  for (const SetOption& set : option) set(options);
  if (auto ok = checkLimits(options); !ok) return std::unexpected(ok.error());
  // Must come before randomText, the first step that draws from this thread's generator.
  if (auto keyed = keyThisThread(); !keyed) return std::unexpected(keyed.error());

  std::string text = randomText(options);
  // size() counts bytes, and multi-byte characters make it depend on the text drawn, so this can't
  // be tested earlier. Six ASCII characters need a width of at least 12.
  if (static_cast<std::int64_t>(text.size()) * 2 > options.width()) {
    return std::unexpected("captcha: image too narrow for the text");
  }
  Image image(width, height);
  if (auto drawn = drawWithOption(text, image, options); !drawn) {
    return std::unexpected(drawn.error());
  }
  return Data(std::move(text), std::move(image));
}

std::expected<void, std::string> Data::WriteImage(const Sink& sink) const {
  return encodePng(img_, sink);
}

// The sink keeps a reference to out, so the string must outlive it. Existing content stays in
// front of the new bytes.
Sink appendTo(std::string& out) {
  return [&out](std::string_view bytes) -> std::expected<void, std::string> {
    out.append(bytes);
    return {};
  };
}

}  // namespace captcha
