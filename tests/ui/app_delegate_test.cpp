// The application delegate on the offscreen platform: the launch set-up
// runs once and journals the crash watchdog's state, documents restore the
// first configuration, minimising (hiding only where a tray brings the
// window back), the header band under the menu bar, the frame saved as it
// changes, the menu's commands and rules, and a quit ends the application
// only after its steps.

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/manual_executor.h"
#include "support/scratch_directory.h"
#include "ui/fake_shell_model.h"
#include "ui/header_band.h"
#include "ui/qt_test_application.h"
#include "ui/rudodivo_app_delegate.h"

namespace rudodivo::ui {
namespace {

// Runs the application delegate against a fake model and settings in a scratch directory, and
// checks what reaches the model, the settings, the opened addresses and the exit counter. A test
// prepares the rig, then calls launch(), which builds the delegate, lets its queued set-up run and
// reports the end of launching. What the launch is to see, such as the executor, the title bar
// sources or the recovery status, must be in place before that call. Exiting is a counter here, so
// a quit can run to its end inside the test process.
struct DelegateRig : rudodivo::testing::TestApplicationScope {
    rudodivo::testing::ScratchDirectory scratch;
    // The path comes from the scratch directory, so that member has to stay declared above this
    // one.
    QSettings settings{QString::fromStdString((scratch.path() / "shell.ini").string()), QSettings::IniFormat};
    rudodivo::testing::FakeShellModel model;
    std::vector<QString> opened;
    int exits = 0;
    MainExecutor* executor = nullptr;
    TitleBarPreferenceSources titleBarSources;  // no desktop named: none read
    // Declared last and so destroyed first: the delegate was given the model, the settings and
    // callbacks that use this rig, and they still exist while it goes.
    std::unique_ptr<RudodivoAppDelegate> delegate;

    void make()
    {
        AppDelegateOptions options;
        options.settings = &settings;
        options.openPage = [this](const QString& address) { opened.push_back(address); };
        options.exitApplication = [this] { ++exits; };
        options.beep = [] {};
        options.executor = executor;
        options.titleBarSources = titleBarSources;
        options.links.releasePage = "https://example.org/releases";
        options.links.manual = "https://example.org/manual";
        options.links.makerPage = "https://example.org/";
        // One fake fills both model arguments, so what the delegate asks of either is counted in
        // the same place.
        delegate = std::make_unique<RudodivoAppDelegate>(model, model, options);
    }
    void launch()
    {
        make();
        QCoreApplication::processEvents();  // the queued set-up
        // The queued set-up has had its turn by now, so this call comes second.
        // LaunchSetUpRunsOnce depends on that to show that the work is not repeated.
        delegate->applicationDidFinishLaunching();
    }
};

TEST(AppDelegate, LaunchSetUpRunsOnce)
{
    DelegateRig rig;
    rig.launch();
    ASSERT_TRUE(rig.delegate->launchSetupCompleted());
    // The recovery status is read during the set-up, so a count of 2 would mean that the set-up
    // ran twice.
    EXPECT_EQ(rig.model.count("crashRecoveryStatus"), 1);
    EXPECT_EQ(rig.delegate->mainWindowsMade(), 1);
    ASSERT_NE(rig.delegate->mainWindow(), nullptr);
    EXPECT_TRUE(rig.delegate->mainWindow()->isVisible());
    // No tray on the offscreen platform's stand-in: the window's menu bar.
    ASSERT_NE(rig.delegate->menu(), nullptr);
    EXPECT_FALSE(rig.delegate->menu()->usesTray());
    rig.delegate->mainWindow()->hide();
}

TEST(AppDelegate, CrashRecoveryStateIsJournalled)
{
    struct Case {
        CrashRecoveryStatus status;
        bool registered;
        const char* armingError;  // null: none
        bool arms;
        int tone;  // -1: nothing journalled
        const char* message;
    };
    // Arming is tried for the first three states and left alone for the last two. A try that fails
    // with an error is journalled in red with the error's text after the colon; one that ends
    // unregistered without an error, as in the second case, leaves the journal empty.
    const Case cases[] = {
        {CrashRecoveryStatus::enabled, true, nullptr, true, int(LogTone::neutral), "Automatic crash recovery enabled"},
        {CrashRecoveryStatus::notRegistered, false, nullptr, true, -1, ""},
        {CrashRecoveryStatus::notFound, false, "cannot write the autostart entry", true, int(LogTone::red),
         "Crash recovery could not be enabled: cannot write the autostart entry"},
        {CrashRecoveryStatus::requiresApproval, false, nullptr, false, int(LogTone::amber),
         "Crash recovery requires approval in the desktop's Startup Applications settings"},
        {CrashRecoveryStatus::unavailable, false, nullptr, false, int(LogTone::amber),
         "Crash recovery status is unavailable"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh rig, because the set-up runs once per delegate and the journal
        // must hold this case's entry alone.
        DelegateRig rig;
        rig.model.recoveryStatus = c.status;
        rig.model.arming.registered = c.registered;
        if (c.armingError != nullptr)
            rig.model.arming.error = std::string(c.armingError);
        rig.launch();
        EXPECT_EQ(rig.model.count("arm"), c.arms ? 1 : 0) << c.message;
        if (c.tone < 0) {
            EXPECT_TRUE(rig.model.journal.empty());
        } else {
            // The size is asserted, not just expected, since the lines below read element 0.
            ASSERT_EQ(rig.model.journal.size(), 1u) << c.message;
            EXPECT_EQ(rig.model.journal[0].category, LogCategory::configuration);
            EXPECT_EQ(rig.model.journal[0].chip, "CONFIG");
            EXPECT_EQ(int(rig.model.journal[0].tone), c.tone);
            EXPECT_EQ(rig.model.journal[0].message, c.message);
        }
        rig.delegate->mainWindow()->hide();
    }
}

TEST(AppDelegate, DocumentsRestoreTheFirstConfigurationOnly)
{
    DelegateRig rig;
    rig.launch();
    rig.delegate->mainWindow()->hide();
    // A file with another extension neither restores anything nor brings up the hidden window.
    rig.delegate->openDocuments({"/tmp/readme.txt"});
    EXPECT_TRUE(rig.model.restored.empty());
    EXPECT_FALSE(rig.delegate->mainWindow()->isVisible());

    // The extension is matched whatever its case, and the search stops at the first match: a.txt
    // is passed over, x.KVRUDODIVO is restored and y.kvrudodivo is ignored.
    rig.delegate->openDocuments({"/tmp/a.txt", "/tmp/x.KVRUDODIVO", "/tmp/y.kvrudodivo"});
    EXPECT_EQ(rig.model.restored, std::vector<std::string>{"/tmp/x.KVRUDODIVO"});
    EXPECT_TRUE(rig.delegate->mainWindow()->isVisible());

    // A second launch without documents shows the window.
    rig.delegate->mainWindow()->hide();
    rig.delegate->handleSecondLaunch({});
    EXPECT_TRUE(rig.delegate->mainWindow()->isVisible());
    rig.delegate->mainWindow()->hide();
}

TEST(AppDelegate, MinimisingWithoutATrayKeepsTheWindowInTheTaskbar)
{
    DelegateRig rig;
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    ASSERT_FALSE(rig.delegate->menu()->usesTray());
    EXPECT_FALSE(window->hidesWhenMinimised());
    window->setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);  // the turn a hiding window would hide on
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->taskbarEntryShown());

    // Settings (a second launch the same) brings it back from the taskbar.
    rig.delegate->run(TrayCommand::settings);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->hide();
}

TEST(AppDelegate, MinimisingHidesWhereATrayBringsItBackAndSettingsShowsTheSameWindow)
{
    DelegateRig rig;
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    window->setHidesWhenMinimised(true);  // as with a tray
    window->setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    // The minimised state is gone once the window has hidden, so showing it again brings back a
    // normal window and not a minimised one.
    EXPECT_FALSE(window->isMinimized());

    rig.delegate->run(TrayCommand::settings);
    EXPECT_EQ(rig.delegate->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    // Still 1 after hiding and showing: the window is reused, which the pointer comparison above
    // also shows.
    EXPECT_EQ(rig.delegate->mainWindowsMade(), 1);

    // Closing hides too.
    window->close();
    EXPECT_FALSE(window->isVisible());
    rig.delegate->showMainWindow();
    EXPECT_EQ(rig.delegate->mainWindow(), window);
    window->hide();
}

TEST(AppDelegate, TitleBarDoubleClickFollowsTheSetting)
{
    const QString minimize = "Minimize", maximize = "Maximize", fill = "Fill", other = "Lower";
    // A null pointer stands for no stored value and gives the default, zoom. A stored value that
    // is not recognised, such as "Lower", gives none instead of falling back to that default.
    EXPECT_EQ(titleBarAction(nullptr), TitleBarAction::zoom);
    EXPECT_EQ(titleBarAction(&minimize), TitleBarAction::hide);
    EXPECT_EQ(titleBarAction(&maximize), TitleBarAction::zoom);
    EXPECT_EQ(titleBarAction(&fill), TitleBarAction::fill);
    EXPECT_EQ(titleBarAction(&other), TitleBarAction::none);

    DelegateRig rig;
    rig.settings.setValue(titleBarSettingKey, "Minimize");
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    window->setHidesWhenMinimised(true);  // as with a tray
    QCoreApplication::processEvents();    // the layout with the menu bar
    // The central widget begins below the menu bar, so clicks are placed from its top: 20 pixels
    // down falls inside the header band whatever height the menu bar has.
    const int top = window->centralWidget()->y();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(600, top + 20));
    EXPECT_FALSE(window->isVisible());
    rig.delegate->showMainWindow();
    // Without a tray "Minimize" minimises.
    window->setHidesWhenMinimised(false);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(600, top + 20));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    rig.delegate->showMainWindow();

    // Below the top band the double click goes on to the window.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
    EXPECT_TRUE(window->isVisible());
    rig.settings.setValue(titleBarSettingKey, "Lower");
    // "Lower" maps to no action, and false reports that the window did nothing with it.
    EXPECT_FALSE(window->applyTitleBarAction(titleBarAction(rig.settings)));
    window->hide();
}

TEST(AppDelegate, TitleBarDoubleClickFollowsTheDesktopUnlessTheSettingIsStored)
{
    DelegateRig rig;
    rig.scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Minimize\n");
    // The sources are handed over when launch() builds the delegate, so both fields are filled in
    // before it.
    rig.titleBarSources.currentDesktop = "KDE";
    rig.titleBarSources.kwinConfig = rig.scratch.path() / "kwinrc";
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    window->setHidesWhenMinimised(false);
    QCoreApplication::processEvents();  // the layout with the menu bar
    const QPoint band(600, window->centralWidget()->y() + 20);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_TRUE(window->isMinimized());

    // The desktop's preference is read again when the window is brought back.
    rig.scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Nothing\n");
    // Bringing the window back does two jobs here: it undoes the minimising and makes the new
    // preference take effect for the next double click.
    rig.delegate->showMainWindow();
    ASSERT_FALSE(window->isMinimized());
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isMaximized());

    // A shade the window cannot do: it maximises.
    rig.scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Shade\n");
    rig.delegate->showMainWindow();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_TRUE(window->isMaximized());
    // The same double click undoes the maximising, which also leaves a normal window for the
    // stored setting to be tried on.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_FALSE(window->isMaximized());

    // A stored setting is the application's own choice, before the desktop's.
    rig.scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Nothing\n");
    // The two sources now disagree on purpose: the desktop says to do nothing, so a maximised
    // window can come from the stored value alone.
    rig.settings.setValue(titleBarSettingKey, "Maximize");
    rig.delegate->showMainWindow();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, band);
    EXPECT_TRUE(window->isMaximized());
    window->hide();
}

TEST(AppDelegate, TheHeaderBandStartsUnderTheMenuBarWithoutTheTitleBarsHeight)
{
    DelegateRig rig;
    rig.settings.setValue(titleBarSettingKey, "Lower");  // a double click in the band does nothing
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    ASSERT_NE(window->menuWidget(), nullptr);
    QCoreApplication::processEvents();  // the layout with the menu bar
    const int top = window->centralWidget()->y();
    // The central widget must clear the whole menu bar; a smaller value would put the band partly
    // underneath it.
    EXPECT_GE(top, window->menuWidget()->height());
    HeaderBand* band = rig.delegate->rootView()->headerBand();
    EXPECT_EQ(band->height(), 65);
    EXPECT_EQ(band->mapTo(window, QPoint(0, 0)).y(), top);
    // The band answers double clicks over its own height, from its top.
    EXPECT_FALSE(window->inTitleBand(QPoint(600, top - 1)));
    // With a height of 65 the band covers the rows from top to top + 64, so top + 65 is the first
    // row outside, as top - 1 is the last one before it.
    EXPECT_TRUE(window->inTitleBand(QPoint(600, top)));
    EXPECT_TRUE(window->inTitleBand(QPoint(600, top + 64)));
    EXPECT_FALSE(window->inTitleBand(QPoint(600, top + 65)));
    window->hide();
}

TEST(AppDelegate, TheFrameIsSavedHalfASecondAfterAMoveWithoutAQuit)
{
    // Declared before the rig, so it outlives the delegate that is given its address.
    ManualExecutor executor;
    DelegateRig rig;
    rig.executor = &executor;
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    executor.advance(std::chrono::seconds(1));  // what the launch's own moves saved
    // With the launch's own frame removed, finding the key again later proves that the move and
    // resize below were saved.
    rig.settings.remove(frameSettingKey);
    rig.settings.sync();

    window->move(window->x() + 37, window->y() + 21);
    window->resize(window->width() - 40, window->height() - 30);
    // The clock is moved by hand to either side of the limit: at 499 ms nothing may be stored yet,
    // and 1 ms more completes the half second.
    executor.advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(rig.settings.contains(frameSettingKey));
    executor.advance(std::chrono::milliseconds(1));

    // Read back from the file, as the next launch reads it.
    QSettings file(rig.settings.fileName(), QSettings::IniFormat);
    ASSERT_TRUE(file.contains(frameSettingKey));
    // A separate window without a delegate takes the stored frame, so equal geometry shows that
    // the saved value is enough by itself to restore position and size.
    RudodivoMainWindow next([] { return TitleBarAction::none; });
    ASSERT_TRUE(next.restoreFrame(file));
    EXPECT_EQ(next.geometry(), window->geometry());
    EXPECT_EQ(rig.exits, 0);
    window->hide();
}

TEST(AppDelegate, MenuCommandsReachTheModelAndTheLinks)
{
    DelegateRig rig;
    rig.launch();
    ShellMenu* menu = rig.delegate->menu();
    menu->action(TrayCommand::saveConfiguration)->trigger();
    menu->action(TrayCommand::restoreConfiguration)->trigger();
    EXPECT_EQ(rig.model.count("exportConfig"), 1);
    EXPECT_EQ(rig.model.count("importConfig"), 1);
    menu->action(TrayCommand::checkForUpdate)->trigger();
    menu->action(TrayCommand::manual)->trigger();
    EXPECT_EQ(rig.opened, (std::vector<QString>{"https://example.org/releases", "https://example.org/manual"}));
    // The menu bar's Help menu: the maker's page.
    auto* help = rig.delegate->mainWindow()->findChild<QAction*>("makerPage");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text(), "Korvel Rudodivo Server Manual");
    help->trigger();
    EXPECT_EQ(rig.opened.back(), "https://example.org/");

    // The enabled rules follow the model.
    rig.model.changeFlags([](ShellFlags& f) { f.isConfigLoading = true, f.isConfigBusy = true; });
    EXPECT_FALSE(menu->action(TrayCommand::saveConfiguration)->isEnabled());
    EXPECT_FALSE(menu->action(TrayCommand::checkPortStatus)->isEnabled());
    rig.model.changeFlags([](ShellFlags& f) {
        f.isConfigLoading = false, f.isConfigBusy = false, f.isRunning = true;
        f.statusLine = "Running · port 32103 · 0 online";
    });
    EXPECT_TRUE(menu->action(TrayCommand::saveConfiguration)->isEnabled());
    EXPECT_TRUE(menu->action(TrayCommand::checkPortStatus)->isEnabled());
    // The first entry of the menu carries the model's status line, so it has to change together
    // with the flags.
    EXPECT_EQ(menu->actions().front()->text(), "Running · port 32103 · 0 online");
    EXPECT_TRUE(menu->action(TrayCommand::quit)->text().endsWith("Ctrl+Q"));
    rig.delegate->mainWindow()->hide();
}

TEST(AppDelegate, CtrlQAsksToQuitAlsoWhileLocked)
{
    DelegateRig rig;
    rig.launch();
    RudodivoMainWindow* window = rig.delegate->mainWindow();
    window->activateWindow();
    // Qt delivers a shortcut to the active window, so the key press has to wait until activation
    // has gone through.
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 5000);
    // With the question answered by no, the first Ctrl+Q stops there and the same delegate can be
    // used for the locked half.
    rig.model.quitConfirmed = false;
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(rig.model.count("confirmQuit"), 1);

    // Locked: the shield lets Ctrl-held keys through, and the quit beeps.
    rig.model.changeFlags([](ShellFlags& f) { f.isUILocked = true; });
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(rig.model.count("beep"), 1);
    // Still 1 from the first press: while locked, the quit is refused with a beep before the
    // question is asked.
    EXPECT_EQ(rig.model.count("confirmQuit"), 1);
    EXPECT_EQ(rig.exits, 0);
    window->hide();
}

TEST(AppDelegate, QuitEndsTheApplicationAfterSaveDisarmAndStop)
{
    DelegateRig rig;
    rig.launch();
    // Drops the calls made by the launch, so that the list compared below holds the quit's steps
    // alone.
    rig.model.calls.clear();
    // The reply is given before the steps are done; they go on in the event loop, which is why the
    // exit count is still 0 on the next line and is then waited for.
    EXPECT_EQ(rig.delegate->requestQuit(), QuitFlow::Reply::later);
    EXPECT_EQ(rig.exits, 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.exits, 1, 5000);
    // The whole list is compared, so a missing, extra or reordered call fails. The save comes
    // before the watchdog is disarmed and the server stopped, which leaves room to call the quit
    // off while both are still in place.
    const std::vector<std::string> expected{"confirmQuit", "terminating", "save", "disarm", "abandonLoad", "stop"};
    EXPECT_EQ(rig.model.calls, expected);
    // The frame is kept for the next launch.
    EXPECT_TRUE(rig.settings.contains(frameSettingKey));
    rig.delegate->mainWindow()->hide();
}

TEST(AppDelegate, AFailedSaveAndCancelKeepsTheApplication)
{
    DelegateRig rig;
    rig.launch();
    rig.model.saveSucceeds = false;
    rig.delegate->requestQuit();
    // Waits for the flow itself to finish, since a cancelled quit gives no exit to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.delegate->quitFlow().isPending(), 5000);
    EXPECT_EQ(rig.model.confirmations, std::vector<std::string>{"Configuration Not Saved"});
    EXPECT_EQ(rig.exits, 0);
    EXPECT_EQ(rig.model.count("stop"), 0);
    // The successful quit reports terminating before it saves, so a quit called off at the save
    // has to take that flag back.
    EXPECT_FALSE(rig.model.shownFlags.isTerminating);
    rig.delegate->mainWindow()->hide();
}

}  // namespace
}  // namespace rudodivo::ui
