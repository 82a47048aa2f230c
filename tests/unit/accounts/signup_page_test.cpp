// The sign-up page handler without sockets: its replies and cookie on success and failure.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <regex>

#include "accounts/handlers.h"
#include "captcha/text_rasterizer.h"
#include "html/template_set.h"
#include "secure_random.h"
#include "session/middleware.h"
#include "state/memory_store.h"

namespace {

// Calls the sign-up page handler directly and compares status, body, cookie and log output for a
// good page and for failures along the way. Each run gets a new response and session accessor,
// while the request, templates, guard and policy are shared within a test. Together the failure
// cases pin an order: a captcha or save failure sends no cookie, but an encoding failure comes
// after the save and does.
class SignupPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bar occurs in neither an alphanumeric token nor base64 text, so the first one in a body
    // marks where the token ends and the image begins.
    templates_ = std::make_unique<html::TemplateSet>(
        html::TemplateSet::fromSources({{"signup.html", "{{.unique_token}}|{{.captcha_image}}"}})
            .value());
  }
  void TearDown() override {
    // Tests that switch on these failures rely on this reset, which also runs when an ASSERT ends
    // a test early. The missing-font switch is not reset here, so the test using it must clear it
    // itself.
    secure_random::failForTesting(std::nullopt);
    accounts::failCaptchaEncodingForTesting(std::nullopt);
  }

  // Runs the handler as the router would after the session middleware.
  http::Response run(const session::Store& store) {
    http::Response response;
    http::Context ctx(request_, response);
    // The name becomes the start of the cookie, and the encoding test below decodes with the same
    // name; the two have to change together.
    ctx.session = std::make_shared<session::Accessor>(store, "currentsession", request_);
    accounts::handleSignupPage(ctx, guard_, accounts::Pages(*templates_), policy_);
    return response;
  }

  http::Request request_;
  std::unique_ptr<html::TemplateSet> templates_;
  // The page of open mode touches no store.
  accounts::SignupPolicy policy_ = accounts::SignupPolicy::open({}, credentials::Store(""));
  accounts::Guard guard_{{}, std::make_unique<state::MemoryStore>()};
};

TEST_F(SignupPageTest, RendersTokenAndImage) {
  session::Store store("secret");
  http::Response response = run(store);
  EXPECT_EQ(response.status(), 200);
  // std::regex recurses per character; the image is far too long for it.
  const std::string& body = response.body();
  size_t bar = body.find('|');
  // Stops the test before slicing: without a bar, find returns npos, bar + 1 wraps to 0, and the
  // whole body would be taken for the image.
  ASSERT_EQ(bar, 512u);
  // std::isalnum is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast.
  for (char c : body.substr(0, bar)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  std::string image = body.substr(bar + 1);
  // Eleven base64 characters carry 66 bits: the eight signature bytes and the top two bits of the
  // next byte, which are zero because a PNG goes on with the big-endian length 13.
  EXPECT_TRUE(image.starts_with("iVBORw0KGgo")) << image.substr(0, 20);  // the PNG signature
  EXPECT_EQ(image.size() % 4, 0u);
  EXPECT_EQ(
      image.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_TRUE(response.header("Set-Cookie")->ends_with("; HttpOnly; SameSite=Strict"));
}

TEST_F(SignupPageTest, TheCookieIsSecureOnlyWithSecureCookies) {
  for (bool secure : {false, true}) {
    session::Store store("secret", secure);
    http::Response response = run(store);
    ASSERT_EQ(response.status(), 200);
    // Secure stands between HttpOnly and SameSite, so the shorter ending cannot match a secure
    // cookie; the check therefore catches an unwanted Secure as well as a lacking one.
    EXPECT_TRUE(response.header("Set-Cookie")
                    ->ends_with(secure ? "; HttpOnly; Secure; SameSite=Strict"
                                       : "; HttpOnly; SameSite=Strict"))
        << *response.header("Set-Cookie");
  }
}

TEST_F(SignupPageTest, NoCaptchaNoCookie) {
  session::Store store("secret");
  captcha::setFontMissingForTesting(true);
  testing::internal::CaptureStdout();
  http::Response response = run(store);
  std::string logged = testing::internal::GetCapturedStdout();
  // Cleared before the expectations, so nothing that follows runs without the font.
  captcha::setFontMissingForTesting(false);
  EXPECT_EQ(response.status(), 500);
  EXPECT_EQ(response.body(), "Failed to generate captcha");
  EXPECT_FALSE(response.header("Set-Cookie"));
  EXPECT_TRUE(
      std::regex_match(logged, std::regex(R"(\[ERROR\] Failed to generate captcha at \d+: .+\n)")))
      << logged;
}

TEST_F(SignupPageTest, NoKeyNoSave) {
  session::Store store("");
  testing::internal::CaptureStdout();
  http::Response response = run(store);
  std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_EQ(response.status(), 500);
  // The client sees only this short text; the reason goes to the log.
  EXPECT_EQ(response.body(), "Failed to save session");
  EXPECT_FALSE(response.header("Set-Cookie"));
  EXPECT_TRUE(std::regex_match(
      logged,
      std::regex(R"(\[ERROR\] Failed to save session in /login at \d+: hash key is not set\n)")))
      << logged;
}

TEST_F(SignupPageTest, NoCounterBlockNoSave) {
  session::Store store("secret");
  const struct {
    // How many draws succeed before the failures begin: 0 hits the token's draw too, 1 lets the
    // token through and fails at the save.
    std::size_t successfulDraws;
    std::string logged;
  } cases[] = {
      // Every draw fails: the form token is made of zero bytes, then the save fails.
      {0, R"(\[ERROR\] Unknown in genSalt\(\) at \d+: Function not implemented\n)"
          R"(\[ERROR\] Failed to save session in /login at \d+: failed to generate random iv\n)"},
      // Only the save's draw fails.
      {1, R"(\[ERROR\] Failed to save session in /login at \d+: failed to generate random iv\n)"},
  };
  for (const auto& c : cases) {
    secure_random::failForTesting("Function not implemented", c.successfulDraws);
    testing::internal::CaptureStdout();
    http::Response response = run(store);
    std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.body(), "Failed to save session");
    EXPECT_FALSE(response.header("Set-Cookie"));
    // regex_match has to cover the whole capture, so the first case demands exactly two lines, the
    // token's before the save's, and a stray line fails either case.
    EXPECT_TRUE(std::regex_match(logged, std::regex(c.logged))) << logged;
  }
}

TEST_F(SignupPageTest, AnEncodingFailureStillSendsTheSavedCookie) {
  session::Store store("secret");
  accounts::failCaptchaEncodingForTesting("No space left on device");
  testing::internal::CaptureStdout();
  http::Response response = run(store);
  std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_EQ(response.status(), 500);
  EXPECT_EQ(response.body(), "Failed to encode captcha");
  EXPECT_TRUE(std::regex_match(
      logged,
      std::regex(R"(\[ERROR\] Failed to encode captcha at \d+: No space left on device\n)")))
      << logged;

  // "currentsession=<value>; HttpOnly; SameSite=Strict", holding the new challenge.
  std::optional<std::string_view> header = response.header("Set-Cookie");
  ASSERT_TRUE(header);
  const std::string_view prefix = "currentsession=", suffix = "; HttpOnly; SameSite=Strict";
  // Also guards the length computed next, which would wrap around if the header were shorter than
  // prefix and suffix together.
  ASSERT_TRUE(header->starts_with(prefix) && header->ends_with(suffix)) << *header;
  std::string_view value =
      header->substr(prefix.size(), header->size() - prefix.size() - suffix.size());
  // Decoding with the store that wrote the cookie shows that it is usable and not merely present,
  // although the reply was a 500.
  auto values = store.decode("currentsession", value, ::time(nullptr));
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->size(), 2u);
  // The same length as the token on a rendered page.
  EXPECT_EQ(values->at("id").size(), 512u);
  EXPECT_FALSE(values->at("captcha").empty());
}

}  // namespace
