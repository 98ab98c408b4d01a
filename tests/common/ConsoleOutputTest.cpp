/*
 * Checks that console text and user messages reach the innermost active capture, stream by stream.
 * A capture takes over on construction and hands back to the enclosing one on destruction, so the
 * nesting of scopes decides which object sees a text.
 */
#include "ConsoleOutput.h"
#include "UserMessage.h"

#include <gtest/gtest.h>

namespace
{
TEST(ConsoleOutput, CaptureSeparatesStreamsAndRestoresPrevious)
{
  kelvora::ScopedOutputCapture outer;
  {
    kelvora::ScopedOutputCapture inner;
    kelvora::writeOutput("progress 1\r");
    kelvora::writeError("failed\n");
    EXPECT_EQ(inner.standardText(), "progress 1\r");
    EXPECT_EQ(inner.errorText(), "failed\n");
  }
  // The inner capture is gone by now. Exact equality on outer also shows that nothing written
  // inside the block leaked through to it.
  kelvora::writeOutput("after");
  EXPECT_EQ(outer.standardText(), "after");
  EXPECT_EQ(outer.errorText(), "");
}

TEST(UserMessage, DefaultSinkWritesToErrorStream)
{
  kelvora::ScopedOutputCapture console;
  kelvora::showError("Could not read file");
  EXPECT_EQ(console.errorText(), "Could not read file\n");
}

TEST(UserMessage, CaptureRecordsSeverityAndText)
{
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  kelvora::showError("Selected object not valid!");
  kelvora::showUserMessage(kelvora::MessageSeverity::Warning, "check the result");
  ASSERT_EQ(messages.messages().size(), 2u);
  EXPECT_EQ(messages.messages()[0].severity, kelvora::MessageSeverity::Error);
  EXPECT_EQ(messages.messages()[1].severity, kelvora::MessageSeverity::Warning);
  EXPECT_EQ(messages.text(), "Selected object not valid!\ncheck the result\n");
  EXPECT_EQ(console.errorText(), ""); // the sink took them
}
} // namespace
