/*
 * Covers how framework exceptions become errors. catchObjCException returns null for a clean run
 * and an error value for an objc::Exception, and lets every other exception through.
 * ObjCException::catching logs the first twelve stack symbols and rethrows the failure as
 * ObjCExceptionError, while attempt returns nullopt or false. ObjCExceptionError reads name,
 * reason and stack back out of an error's userInfo, falling back when entries are missing or
 * mistyped. The uncaught-exception logger chains to whichever handler was installed before it.
 */
#include "extension/safety/ObjCException.h"
#include "extension/safety/ObjCExceptionCatcher.h"
#include "platform/objc/Values.h"

#include "platform/log/Log.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace noctivar;
using namespace noctivar::extension;
using namespace noctivar::platform;
using platform::LogCapture;

namespace {

// Symbols named frame0 to frame(n-1).
std::vector<std::string> symbols(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("frame" + std::to_string(i));
  return out;
}

// The log layout for a stack: symbols joined by a newline plus four spaces, no trailing newline;
// joined(2) is "frame0\n    frame1".
std::string joined(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "\n    frame" : "frame") + std::to_string(i);
  return out;
}

} // namespace

TEST(ObjCExceptionCatcherTest, TurnsAFrameworkExceptionIntoAnError) {
  EXPECT_EQ(catchObjCException([] {}), nullptr);
  // A missing reason is stored and described as "(no reason)", and all three symbols are kept in
  // the call stack.
  objc::Id error = catchObjCException([] { throw objc::Exception("NSGenericException", std::nullopt, symbols(3)); });
  const objc::ErrorValue* value = objc::errorValue(error.get());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->domain, "com.noctivar.ObjCException");
  EXPECT_EQ(value->code, 1);
  EXPECT_EQ(value->localizedDescription(), "NSGenericException: (no reason)");
  EXPECT_EQ(*value->userInfo.get<std::string>("ObjCExceptionName"), "NSGenericException");
  EXPECT_EQ(*value->userInfo.get<std::string>("ObjCExceptionReason"), "(no reason)");
  EXPECT_EQ(value->userInfo.get<PlistArray>("ObjCExceptionCallStack")->size(), 3u);
  EXPECT_STREQ(HovrenObjCExceptionErrorDomain, "com.noctivar.ObjCException");
  // Other exceptions pass through.
  EXPECT_THROW(catchObjCException([] { throw std::runtime_error("x"); }), std::runtime_error);
}

// The error keeps all 20 symbols while the log line shows only the first 12. The label ends in a
// colon, hence the "::" in "name in label: reason".
TEST(ObjCExceptionTest, CatchingLogsTheFirstTwelveSymbolsAndThrowsTheError) {
  LogCapture capture;
  try {
    ObjCException::catching([] { return std::string("CAContext.setLayer:"); },
                            [] { throw objc::Exception("NSInternalInconsistencyException", "no layer", symbols(20)); });
    FAIL();
  } catch (const ObjCExceptionError& e) {
    EXPECT_EQ(e.description(), "NSInternalInconsistencyException in CAContext.setLayer:: no layer");
    EXPECT_EQ(e.callStack.size(), 20u);
  }
  EXPECT_EQ(capture.messages("host"),
            std::vector<std::string>{"caught NSInternalInconsistencyException in CAContext.setLayer:: no layer\n    " +
                                     joined(12)});
}

// Plain values come back unchanged. catching rethrows the test's own error type untouched, and
// attempt turns it into nullopt; neither logs. Only the two framework exceptions given to attempt
// below produce log lines.
TEST(ObjCExceptionTest, ValuesAndOwnErrorsPassThroughWithoutALine) {
  LogCapture capture;
  EXPECT_EQ(ObjCException::catching([] { return std::string("l"); }, [] { return 42; }), 42);
  struct Own : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(ObjCException::catching([] { return std::string("l"); }, []() -> int { throw Own("mine"); }), Own);
  EXPECT_EQ(ObjCException::attempt([] { return std::string("l"); }, []() -> int { throw Own("mine"); }), std::nullopt);
  EXPECT_TRUE(capture.messages("host").empty());

  EXPECT_EQ(ObjCException::attempt([] { return std::string("l"); }, [] { return 7; }), 7);
  EXPECT_EQ(ObjCException::attempt([] { return std::string("l"); },
                                   []() -> int { throw objc::Exception("E", "r", {}); }),
            std::nullopt);
  // A void body yields a true result when it finishes and false when it raises.
  EXPECT_TRUE(ObjCException::attempt([] { return std::string("l"); }, [] {}));
  EXPECT_FALSE(ObjCException::attempt([] { return std::string("l"); }, [] { objc::Exception::raise("E", "r"); }));
  EXPECT_EQ(capture.messages("host").size(), 2u);
}

// An error without the exception entries becomes "NSException", with its localized description as
// the reason and an empty stack.
TEST(ObjCExceptionTest, ErrorWithoutEntriesIsAnNSExceptionWithTheLocalizedDescription) {
  objc::Id plain = objc::makeError("d", 5, "plain failure");
  ObjCExceptionError e(*plain, "label");
  EXPECT_EQ(e.name, "NSException");
  EXPECT_EQ(e.reason, "plain failure");
  EXPECT_TRUE(e.callStack.empty());

  objc::ErrorValue mixed{"d", 1, {}};
  // A non-text name and a stack mixing text with a number are both rejected: the name falls back
  // and the stack is empty, not partly filled.
  mixed.userInfo.set("ObjCExceptionName", 3); // not a text
  mixed.userInfo.set("ObjCExceptionCallStack", PlistArray{PlistValue("a"), PlistValue(1)});
  ObjCExceptionError m(*objc::makeError(mixed), "label");
  EXPECT_EQ(m.name, "NSException");
  EXPECT_TRUE(m.callStack.empty());
}

namespace {
// Counts calls to the handler that was in place before the logger.
int previousCalls = 0;
void previous(const objc::Exception&) { ++previousCalls; }
} // namespace

// Installing the logger saves the current handler in previousHandler and installs
// logUncaughtException. That handler logs a single fault line with all 20 symbols, with no
// twelve-symbol cap, and then calls the saved handler. The handler is cleared at the end so later
// tests start without it.
TEST(ObjCExceptionTest, UncaughtLoggerWritesEverySymbolThenCallsThePreviousHandler) {
  objc::setUncaughtExceptionHandler(&previous);
  ObjCException::installUncaughtExceptionLogger();
  EXPECT_EQ(ObjCException::previousHandler, &previous);
  EXPECT_EQ(objc::getUncaughtExceptionHandler(), &ObjCException::logUncaughtException);

  LogCapture capture;
  objc::Exception e("NSRangeException", std::nullopt, symbols(20));
  objc::getUncaughtExceptionHandler()(e);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, platform::LogLevel::fault);
  EXPECT_EQ(capture.lines()[0].message, "UNCAUGHT NSRangeException: (no reason)\n    " + joined(20));
  EXPECT_EQ(previousCalls, 1);
  objc::setUncaughtExceptionHandler(nullptr);
}
