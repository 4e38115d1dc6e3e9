#include "core/ChangeStream.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace lumora;

TEST(ChangeStream, TokensEndSubscriptionsEvenDuringEmit) {
    ChangeStream s;
    int a = 0, b = 0;
    std::optional<Subscription> subB;
    auto subA = s.subscribe([&] {
        ++a;
        subB.reset(); // unsubscribes b before it is called
    });
    subB = s.subscribe([&] { ++b; });
    s.emit();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    subA.reset();
    s.emit();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(s.subscriberCount(), 0u);
}

TEST(ChangeStream, TokenMayOutliveTheStream) {
    Subscription sub;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> weak = captured;
    {
        ChangeStream s;
        sub = s.subscribe([captured] {});
        captured.reset();
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired()); // the handler went with the stream
    sub.reset();                 // and the token's end finds nothing to do
}
