// The pages' model: a page built on it follows the model's changes on the
// main loop's next turn, once per burst and only while the page lives, and
// writes through the one update path; on the fake and on the application's
// adapter over a real server model with its configuration in a temporary
// folder.

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/server_model.h"
#include "support/eventually.h"
#include "support/fake_page_model.h"
#include "support/scratch_directory.h"
#include "support/scripted_dialogs.h"
#include "ui/qt_main_executor.h"
#include "ui/qt_test_application.h"
#include "ui/real_page_model_rig.h"
#include "ui/server_page_model.h"

namespace rudodivo::ui {
namespace {

using namespace std::chrono_literals;

// The smallest page: a field showing the server name and editing it, as
// the General page's name field does.
class ServerNamePage final : public QWidget {
public:
    explicit ServerNamePage(PageModel& model) : model_(model), field_(new QLineEdit(this))
    {
        model_.observe(this, [this] { show(); });
        QObject::connect(field_, &QLineEdit::textEdited, this,
                         [this](const QString& text) { model_.update(config_edits::serverName(text.toStdString())); });
        show();
    }

    QLineEdit* field() const { return field_; }
    int refreshes = 0;

private:
    void show()
    {
        ++refreshes;
        const QString name = QString::fromStdString(model_.config().serverName);
        if (field_->text() != name)
            field_->setText(name);
    }

    PageModel& model_;
    QLineEdit* field_;
};

// Runs the posted work of one turn of the main loop.
void oneTurn()
{
    QCoreApplication::processEvents();
}

TEST(PageModel, APageFollowsChangesOnTheNextTurnOncePerBurst)
{
    rudodivo::testing::testApplication();
    rudodivo::testing::FakePageModel model;
    ServerNamePage page(model);
    const int atStart = page.refreshes;

    model.change([](auto& fields) { fields.config.serverName = "Studio B"; });
    model.change([](auto& fields) { ++fields.networkEpoch; });
    EXPECT_EQ(page.refreshes, atStart) << "an observer ran inside the change";
    oneTurn();
    EXPECT_EQ(page.refreshes, atStart + 1);
    EXPECT_EQ(page.field()->text(), "Studio B");
    oneTurn();
    EXPECT_EQ(page.refreshes, atStart + 1);
}

TEST(PageModel, AnObserverEndsWithItsOwner)
{
    rudodivo::testing::testApplication();
    rudodivo::testing::FakePageModel model;
    auto page = std::make_unique<ServerNamePage>(model);
    int otherRuns = 0;
    QObject other;
    model.observe(&other, [&] {
        ++otherRuns;
        page.reset();  // a page torn down by another's observer is not called
    });
    model.change([](auto& fields) { fields.isRunning = false; });
    oneTurn();
    EXPECT_EQ(otherRuns, 1);
    EXPECT_EQ(page, nullptr);
    model.change([](auto& fields) { fields.isRunning = true; });
    oneTurn();
    EXPECT_EQ(otherRuns, 2);
}

TEST(PageModel, TheFakesUpdatePathIsIgnoredWhileBusyAndBeepsWhileLocked)
{
    rudodivo::testing::testApplication();
    rudodivo::testing::FakePageModel model;
    ServerNamePage page(model);
    QTest::keyClicks(page.field(), "X");
    EXPECT_EQ(model.config().serverName, "X");
    model.change([](auto& fields) { fields.isConfigBusy = true; });
    QTest::keyClicks(page.field(), "Y");
    model.change([](auto& fields) {
        fields.isConfigBusy = false;
        fields.isUILocked = true;
    });
    QTest::keyClicks(page.field(), "Z");
    EXPECT_EQ(model.config().serverName, "X");
    EXPECT_EQ(model.updatesApplied, 1);
    EXPECT_EQ(model.beeps, 1);
    oneTurn();
    EXPECT_EQ(page.field()->text(), "X") << "the page shows the model, not what was refused";
}

// A real server model whose engine waits an hour before starting.
AdminConfig studioA()
{
    AdminConfig stored = AdminConfig::factoryDefault();
    stored.serverName = "Studio A";
    stored.startupDelaySeconds = 3600;
    return stored;
}

struct RealModelRig : rudodivo::testing::RealPageModelRig {
    RealModelRig() : RealPageModelRig(studioA()) {}

    std::string savedServerName() const
    {
        const std::optional<AdminConfig> loaded = saved();
        return loaded ? loaded->serverName : std::string("<none>");
    }
};

TEST(ServerPageModel, APageOnTheRealModelShowsItsChangesAndWritesThroughUpdate)
{
    RealModelRig rig;
    ServerNamePage page(*rig.pageModel);
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pageModel->isConfigLoading(); }));
    ASSERT_TRUE(rig.pumpUntil([&] { return page.field()->text() == "Studio A"; }));
    EXPECT_FALSE(rig.pageModel->isConfigBusy());
    EXPECT_EQ(rig.pageModel->scanInterfaces().at(0).name, "eth7");

    // Changed elsewhere (a restore, a console): shown after one turn.
    rig.model->update(config_edits::serverName("Studio B"));
    EXPECT_EQ(page.field()->text(), "Studio A");
    oneTurn();
    EXPECT_EQ(page.field()->text(), "Studio B");

    // Typed in the page: live at once, saved after the model's debounce.
    page.field()->selectAll();
    QTest::keyClicks(page.field(), "Gallery");
    EXPECT_EQ(rig.model->state().config->serverName, "Gallery");
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.savedServerName() == "Gallery"; }));

    // Locked: the edit beeps and changes nothing, and the page shows the lock.
    const int refreshes = page.refreshes;
    rig.model->interfaceLock().lockAtStart("2468");
    oneTurn();
    EXPECT_GT(page.refreshes, refreshes);
    EXPECT_TRUE(rig.pageModel->isUILocked());
    QTest::keyClicks(page.field(), "!");
    EXPECT_EQ(rig.beeps, 1);
    EXPECT_EQ(rig.model->state().config->serverName, "Gallery");
}

}  // namespace
}  // namespace rudodivo::ui
