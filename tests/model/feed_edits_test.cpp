/*
 * Sends edits from config_edits through the model's update() and reads back the configuration and
 * persistRevision, which serves here as a count of saves. The rule behind the tests is that an
 * edit saves once when it changes something, however many fields it touches, and not at all when
 * the result equals what was there, when the feed does not exist or when the interface is locked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/test_user_account.h"
#include "config/text_rules.h"
#include "model/config_edits.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

// The audio-feeds page's edits and the start-at-login edit, through the
// model's update path on a loaded, stopped model.
class FeedEditsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AdminConfig config = testing::startableConfig(0);
        config.feeds[5].source = 3;
        config.feeds[3].source = 1;
        config.serverDefaultFeed = 5;
        for (const char* name : {"anna", "bert", "cleo"}) {
            UserAccount account = testing::enabledAccount(name, "pw");
            account.allowedFeeds = {3, 5};
            account.defaultFeed = 5;
            config.users.push_back(account);
        }
        // cleo's default is feed 3, while anna, bert and the server have feed 5, so clearing one
        // feed's source must spare the defaults that name the other.
        config.users[2].defaultFeed = 3;
        // Adopting a loaded configuration is no save: the tests below start from a count of 0.
        fixture.model->adoptLoadedConfig(config);
    }

    const AdminConfig& config() const { return fixture.model->state().config.get(); }
    std::uint64_t saves() const { return fixture.model->state().persistRevision.get(); }

    testing::ModelUnderTest fixture;
};

TEST_F(FeedEditsTest, ASourceSetToNoneClearsTheDefaultsThatNameTheFeedAndKeepsThePermissions)
{
    fixture.model->update(config_edits::feedSource(5, std::nullopt));
    // One save, although the source, the server default and two users' defaults all change.
    EXPECT_EQ(saves(), 1u);
    EXPECT_FALSE(config().feeds[5].source.has_value());
    EXPECT_FALSE(config().serverDefaultFeed.has_value());
    EXPECT_FALSE(config().users[0].defaultFeed.has_value());
    EXPECT_FALSE(config().users[1].defaultFeed.has_value());
    EXPECT_EQ(config().users[2].defaultFeed, 3);
    for (const UserAccount& account : config().users) {
        // A permission outlives the source, so the users can hear the feed again once it has a new
        // one.
        EXPECT_EQ(account.allowedFeeds, (std::set<std::int64_t>{3, 5}));
    }
}

TEST_F(FeedEditsTest, ASourceSetToNoneOnAnotherFeedLeavesTheServerDefault)
{
    fixture.model->update(config_edits::feedSource(3, std::nullopt));
    EXPECT_EQ(config().serverDefaultFeed, 5);
    EXPECT_FALSE(config().users[2].defaultFeed.has_value());
}

TEST_F(FeedEditsTest, EditsOfAFeedOutsideTheListSaveNothing)
{
    // Values on both sides of the list. Even the server default must be refused, or it would name
    // a feed that is not there.
    for (const std::int64_t index : {std::int64_t{128}, std::int64_t{-1}, std::int64_t{1000}}) {
        fixture.model->update(config_edits::feedSource(index, std::nullopt));
        fixture.model->update(config_edits::feedSource(index, 7));
        fixture.model->update(config_edits::feedLevel(index, -6));
        fixture.model->update(config_edits::feedName(index, "Program"));
        fixture.model->update(config_edits::serverDefaultFeed(index));
    }
    EXPECT_EQ(saves(), 0u);
}

TEST_F(FeedEditsTest, NamesAreCutTo24UserPerceivedCharacters)
{
    struct Case {
        std::string typed;
        std::string stored;
    };
    // 24 family emoji of seven code points (25 bytes) each stay whole.
    std::string family;
    // Each family is four emoji of 4 bytes and three joiners of 3 bytes, 25 bytes in all. The
    // whole string is 600 bytes and 168 code points but counts as 24 characters, so a cut by bytes
    // or code points would fail.
    for (int i = 0; i < 24; ++i) {
        family +=
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
    }
    // "Program feed left channel" has 25 characters and loses its last one. The spaces around
    // "Intercom" are neither trimmed nor a reason to cut.
    const Case cases[] = {
        {"Program feed left channel", "Program feed left channe"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"  Intercom  ", "  Intercom  "},
        {family, family},
        {family + "x", family},
    };
    for (const Case& c : cases) {
        fixture.model->update(config_edits::feedName(9, c.typed));
        EXPECT_EQ(config().feeds[9].name, c.stored) << c.typed;
        EXPECT_LE(text::characterCount(config().feeds[9].name), 24u);
    }
    // The loop ended with `family` stored. The longer name is cut to that same value, so the
    // comparison has to come after the cut for this to save nothing.
    const std::uint64_t before = saves();
    fixture.model->update(config_edits::feedName(9, family + "yz"));  // the same after cutting
    EXPECT_EQ(saves(), before);
}

TEST_F(FeedEditsTest, LevelServerDefaultAndClearingPermissions)
{
    // Writes the level that is already set.
    fixture.model->update(config_edits::feedLevel(5, config().feeds[5].levelDB));
    EXPECT_EQ(saves(), 0u);
    fixture.model->update(config_edits::feedLevel(5, -12));
    EXPECT_EQ(config().feeds[5].levelDB, -12);

    fixture.model->update(config_edits::serverDefaultFeed(3));
    EXPECT_EQ(config().serverDefaultFeed, 3);

    fixture.model->update(config_edits::clearFeedPermissions());
    for (const UserAccount& account : config().users) {
        EXPECT_TRUE(account.allowedFeeds.empty());
        // A user's own default goes together with the permissions; the server's default, checked
        // below, stays.
        EXPECT_FALSE(account.defaultFeed.has_value());
    }
    EXPECT_EQ(config().serverDefaultFeed, 3);
    // The three are the level of -12, the server default and the cleared permissions. The
    // unchanged level at the start added none.
    EXPECT_EQ(saves(), 3u);
    fixture.model->update(config_edits::clearFeedPermissions());
    EXPECT_EQ(saves(), 3u);
}

TEST_F(FeedEditsTest, StartAtLoginEditWithTheCurrentValueSavesNothing)
{
    // The configuration starts with this switched off, so false changes nothing.
    fixture.model->update(config_edits::startAtLogin(false));
    EXPECT_EQ(saves(), 0u);
    fixture.model->update(config_edits::startAtLogin(true));
    EXPECT_TRUE(config().startAtLogin);
    EXPECT_EQ(saves(), 1u);
}

TEST_F(FeedEditsTest, EveryEditIsRefusedWhileLocked)
{
    fixture.model->interfaceLock().lockAtStart("0000");
    // A copy, since config() returns a reference to the live state. Both edits below would change
    // the configuration on an unlocked model, so an equal result shows that the lock refused them.
    const AdminConfig before = config();
    fixture.model->update(config_edits::feedSource(5, std::nullopt));
    fixture.model->update(config_edits::clearFeedPermissions());
    EXPECT_EQ(config(), before);
    EXPECT_EQ(saves(), 0u);
}

}  // namespace
}  // namespace rudodivo
