#include "app/onboarding/views/input_method_setup.h"

#include <gtest/gtest.h>

#include "platform/input_sources/input_sources.h"

namespace tamsel::app::onboarding_views {
namespace {

using R = TamselInputSetupResult;

TEST(InputMethodSetupTest, EveryResultHasItsTextLabelAndWayOut) {
  struct Case {
    R result;
    const char* starts;
    const char* button;
    bool logOut;
  };
  const Case cases[] = {
      {{R::BundleMissing{"/usr/lib/tamsel"}}, "Tamsel Input isn't installed where", "Check again", false},
      {{R::ConsentRequestFailed{"no bus"}}, "Tamsel couldn't ask your desktop", "Check again", false},
      {{R::EnableFailed{3}}, "Your desktop didn't turn on Tamsel Input.", "Check again", false},
      {{R::NotSelectCapable{1, 1}}, "Tamsel Input is turned on, but", "Check again", true},
      {{R::NoSources{}}, "Tamsel Input is turned on, but", "Check again", true},
      {{R::SelectFailed{-50}}, "Tamsel Input is turned on, but", "Check again", true},
      {{R::SelectFailed{-1}}, "Your desktop refused", "Check again", false},
      {{R::EnabledUnlisted{}}, "IBus took Tamsel Input into its preloaded engines but doesn't list it", "Check again", false},
      {{R::NotNamed{"xkb:us::eng"}}, "IBus didn't switch to Tamsel Input. Press Check again", "Check again", false},
      {{R::ConsentNotGiven{}}, "Your desktop turns on Tamsel Input only once", "Ask again", false},
      {{R::RegisterFailed{-2}}, "Your desktop refused", "Check again", false},
      {{R::RegisterFailed{platform::input_sources::noInputMethodService}}, "IBus isn't running in this session",
       "Check again", false},
      {{R::ContainerUnresolved{}}, "Your desktop refused", "Check again", false},
      {{R::NotEnabled{}}, "Your desktop refused", "Check again", false},
      {{R::Cancelled{}}, "Your desktop refused", "Check again", false},
  };
  for (const Case& c : cases) {
    const std::string text = imeFailureText(c.result, "https://tamsel.org");
    EXPECT_TRUE(text.starts_with(c.starts)) << c.result.summary() << ": " << text;
    EXPECT_EQ(inputMethodButtonLabel(false, c.result), c.button) << c.result.summary();
    EXPECT_EQ(failureNeedsLogOut(c.result), c.logOut) << c.result.summary();
    EXPECT_EQ(inputMethodState(false, c.result), PermissionState::blocked);
  }
  EXPECT_TRUE(imeFailureText({R::BundleMissing{"x"}}, "https://tamsel.org").ends_with("from https://tamsel.org."));
  EXPECT_EQ(inputMethodButtonLabel(true, R{R::ConsentNotGiven{}}), "Turning on…");
  EXPECT_EQ(inputMethodButtonLabel(false, std::nullopt), "Turn on Tamsel Input");
  EXPECT_EQ(inputMethodButtonLabel(false, R::on()), "Turn on Tamsel Input");
  EXPECT_EQ(inputMethodState(false, R::on()), PermissionState::missing);
  EXPECT_EQ(inputMethodState(true, R{R::NoSources{}}), PermissionState::granted);
}

TEST(InputMethodSetupTest, RelaunchesAtMostOncePerLogin) {
  using namespace std::chrono_literals;
  const Date boot = Date(1'000'000s), login = boot + 60s, before = boot - 3600s, afterBoot = boot + 30s, afterLogin = login + 60s;
  struct Case {
    const char* what;
    std::optional<Date> stored, loginStart, booted;
    bool allowed;
  };
  const Case cases[] = {
      {"never relaunched", std::nullopt, login, boot, true},
      {"relaunched in an earlier login", afterBoot, login, boot, true},
      {"relaunched in this login", afterLogin, login, boot, false},
      {"unknown login, relaunched before this boot", before, std::nullopt, boot, true},
      {"unknown login, relaunched since this boot", afterLogin, std::nullopt, boot, false},
      {"unknown login and boot", afterLogin, std::nullopt, std::nullopt, true},
      {"never relaunched, nothing known", std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) EXPECT_EQ(relaunchAllowed(c.stored, c.loginStart, c.booted), c.allowed) << c.what;
  // The kernel's boot time is in the past.
  auto booted = systemBootTime();
  ASSERT_TRUE(booted);
  EXPECT_LT(*booted, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
