// The General page driven as its user drives it: keys typed into its
// fields, its switches and pickers clicked, on the fake page model or on a
// real server model whose config.json is read back.

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/file_choosers.h"
#include "support/fake_page_model.h"
#include "support/file_bytes.h"
#include "ui/card_layout.h"
#include "ui/design_text_field.h"
#include "ui/field_box.h"
#include "ui/form_control_button.h"
#include "ui/general_page.h"
#include "ui/general_page_rig.h"
#include "ui/pill_toggle.h"
#include "ui/qt_test_application.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::FakePageModel;
using rudodivo::testing::flipSwitch;
using rudodivo::testing::GeneralRig;
using rudodivo::testing::idleGeneralConfig;
using rudodivo::testing::pickerTitles;
using rudodivo::testing::pickOption;
using rudodivo::testing::runPageRedraw;
using rudodivo::testing::showGeneralPage;

// Keys into a field that has the keyboard.
void typeIntoBox(FieldBox* box, const QString& keys)
{
    // Nothing is cleared here. A caller that wants the old text replaced selects it first, as the
    // port and name tests do with selectAll.
    box->field()->setFocus();
    QTest::keyClicks(box->field(), keys);
}

TEST(GeneralPageOnTheFake, TheFactoryConfigurationsLook)
{
    rudodivo::testing::TestApplicationScope app;
    FakePageModel model;
    // Stopped before the page is built, so its first look already has no running engine. That is
    // what leaves Check Port Status disabled below.
    model.change([](auto& fields) { fields.isRunning = false; });
    GeneralPage page(model);
    showGeneralPage(page);

    std::vector<QString> cards;
    // findChildren follows the widget tree, so the expected order of cards, and of rows further
    // down, rests on the order in which they were added to their parents.
    for (SettingsCard* card : page.findChildren<SettingsCard*>())
        cards.push_back(card->titleLabel()->text());
    EXPECT_EQ(cards, (std::vector<QString>{"Application Settings", "Network Identity & Transport", "Audio Devices",
                                           "Diagnostics"}));
    std::vector<QString> rows;
    for (CardRow* row : page.findChildren<CardRow*>())
        rows.push_back(row->label()->text());
    EXPECT_EQ(rows, (std::vector<QString>{"Start Automatically at Login", "Show in Taskbar",
                                          "Seconds to Delay Engine Startup", "Rudodivo Server Name", "TCP/UDP Port",
                                          "Network Interface", "Disable Local Network Advertising", "Input Device",
                                          "Output Device", "Low-Latency Audio Devices",
                                          "Open Output Audio Device for Exclusive Access", "Log Files"}));
    // Twelve rows in four cards have 12 - 4 = 8 gaps between neighbours. A row added to a card
    // raises this number as well as the list above.
    EXPECT_EQ(page.findChildren<CardDivider*>().size(), 8);

    EXPECT_FALSE(page.startAtLoginToggle()->isOn());
    EXPECT_TRUE(page.taskbarToggle()->isOn());
    EXPECT_EQ(page.delayPicker()->currentTitle(), "None");
    // Text and placeholder are checked separately: the fields are really empty, and the name and
    // 32103 appear only as hints, not as stored values.
    EXPECT_EQ(page.nameField()->field()->text(), "");
    EXPECT_EQ(page.nameField()->field()->placeholderText(), "studio-desk");
    EXPECT_EQ(page.portField()->field()->text(), "");
    EXPECT_EQ(page.portField()->field()->placeholderText(), "32103");
    EXPECT_EQ(page.interfacePicker()->currentTitle(), "Any (all interfaces)");
    EXPECT_FALSE(page.discoveryToggle()->isOn());
    EXPECT_EQ(page.inputPicker()->currentTitle(), "System Default");
    EXPECT_EQ(page.outputPicker()->currentTitle(), "System Default");
    EXPECT_FALSE(page.lowLatencyToggle()->isOn());
    EXPECT_FALSE(page.exclusiveToggle()->isOn());
    EXPECT_FALSE(page.checkPortButton()->isEnabled()) << "the engine is stopped";
    EXPECT_TRUE(page.exportButton()->isEnabled());

    // One column of controls at the cards' right edge: the port row is as
    // wide as the name field and the pickers.
    EXPECT_EQ(page.nameField()->width(), 215);
    // The field and the button share one row: 75 + 132 = 207 leaves 8 of its 215 pixels.
    EXPECT_EQ(page.portField()->width(), 75);
    EXPECT_EQ(page.checkPortButton()->width(), 132);
    EXPECT_EQ(page.portField()->parentWidget()->width(), 215);
    EXPECT_EQ(page.interfacePicker()->width(), 215);
    EXPECT_EQ(page.inputPicker()->width(), 215);
    EXPECT_EQ(page.delayPicker()->width(), 105);
    EXPECT_EQ(page.exportButton()->width(), 96);
    // Equal widths do not prove alignment, and the controls have different parents, so their own x
    // positions cannot be compared. Each right edge is therefore mapped into the page's
    // coordinates.
    const auto rightEdge = [&](QWidget* control) { return control->mapTo(&page, QPoint(control->width(), 0)).x(); };
    for (QWidget* control : std::vector<QWidget*>{page.taskbarToggle(), page.delayPicker(), page.checkPortButton(),
                                                  page.interfacePicker(), page.exclusiveToggle(), page.exportButton()})
        EXPECT_EQ(rightEdge(control), rightEdge(page.nameField())) << control->toolTip().toStdString();

    EXPECT_EQ(page.taskbarToggle()->toolTip(),
              "Show the app icon in the taskbar. Off keeps it in the tray only \u2014 click the tray icon to reopen "
              "this window.");
    EXPECT_EQ(page.portField()->toolTip(),
              "The port clients connect to. Leave blank to use the default (32103). All clients must use the same "
              "port.");
    EXPECT_EQ(page.interfacePicker()->toolTip(),
              "Which network interface the server uses. Any lets the system pick; choose one to keep the server on a "
              "single dedicated network.");
    EXPECT_EQ(page.exclusiveToggle()->toolTip(),
              "Take full control of the output device while the server runs. Improves reliability, but no other app "
              "can use the device until the server releases it. Applies immediately (the output edge re-opens; voice "
              "comms are unaffected).");
}

TEST(GeneralPageOnTheFake, TabStepsThroughEveryControlScrollingItIntoViewAndNeverStopsOnThePage)
{
    rudodivo::testing::TestApplicationScope app;
    FakePageModel model;
    GeneralPage page(model);
    // With a height of 260 the later controls can only be seen after scrolling, which gives the
    // visibility check in the loop something to prove.
    page.resize(900, 260);  // most cards below the fold
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    runPageRedraw();
    EXPECT_EQ(page.focusPolicy(), Qt::NoFocus);

    int switches = 0, pickers = 0, fields = 0, buttons = 0;
    QWidget* first = nullptr;
    // Thirteen controls are expected, so the fourteenth Tab should come back to the first one and
    // end the loop before it is counted twice. The limit of 40 only stops the walk if focus never
    // comes round.
    for (int tabs = 0; tabs < 40; ++tabs) {
        // Before the first Tab no widget may have the focus, so the key then goes to the page
        // itself.
        QWidget* from = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &page;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // A widget is not its own ancestor, so focus on the column fails here, as does focus on
        // the page, its viewport or a scroll bar.
        ASSERT_TRUE(page.column()->isAncestorOf(focused)) << focused->metaObject()->className();
        if (focused == first)
            break;
        if (first == nullptr)
            first = focused;
        // The control's rectangle in viewport coordinates. The check asks for all of it to be
        // inside, so a control cut off at the fold fails too.
        const QRect shown(focused->mapTo(page.viewport(), QPoint(0, 0)), focused->size());
        EXPECT_TRUE(page.viewport()->rect().contains(shown))
            << focused->metaObject()->className() << " at " << shown.y() << " of " << page.viewport()->height();
        switches += qobject_cast<PillToggle*>(focused) != nullptr ? 1 : 0;
        pickers += qobject_cast<WidthLockedPickerBase*>(focused) != nullptr ? 1 : 0;
        fields += qobject_cast<DesignTextField*>(focused) != nullptr ? 1 : 0;
        buttons += qobject_cast<FormControlButton*>(focused) != nullptr ? 1 : 0;
    }
    // Login, taskbar, advertising, low latency and exclusive access;
    // delay, interface, input, output; name, port; Check Port Status, Export.
    EXPECT_EQ(switches, 5);
    EXPECT_EQ(pickers, 4);
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(buttons, 2);
}

TEST(GeneralPageOnTheFake, CheckPortStatusWaitsForTheEngineAndForTheCheckUnderWay)
{
    rudodivo::testing::TestApplicationScope app;
    FakePageModel model;
    model.change([](auto& fields) { fields.isRunning = false; });
    GeneralPage page(model);
    showGeneralPage(page);
    // A disabled widget takes no mouse clicks, so the click is sent but no check is counted.
    QTest::mouseClick(page.checkPortButton(), Qt::LeftButton);
    EXPECT_EQ(model.portChecks, 0);

    model.change([](auto& fields) { fields.isRunning = true; });
    // The page follows the model from the event loop, so the button keeps its old state until
    // events are processed.
    runPageRedraw();
    ASSERT_TRUE(page.checkPortButton()->isEnabled());
    QTest::mouseClick(page.checkPortButton(), Qt::LeftButton);
    EXPECT_EQ(model.portChecks, 1);
    // The click has already started the check in the model, but the button shows it only after
    // this redraw. The fake leaves the check under way until the test clears the flag.
    runPageRedraw();
    EXPECT_FALSE(page.checkPortButton()->isEnabled()) << "a check is under way";
    model.change([](auto& fields) { fields.portCheckInProgress = false; });
    runPageRedraw();
    EXPECT_TRUE(page.checkPortButton()->isEnabled());

    QTest::mouseClick(page.exportButton(), Qt::LeftButton);
    EXPECT_EQ(model.diagnosticsExports, 1);
}

TEST(GeneralPageOnTheFake, StoredValuesNoOptionCarriesShowTheFirstOrNotConnectedAndStay)
{
    rudodivo::testing::TestApplicationScope app;
    FakePageModel model;
    model.audioDevices->listed = {{"alsa:Desk", "Desk", 2, 2}};
    model.interfaces = {{"eth0", "10.0.0.2", std::nullopt, "Ethernet", "Ethernet", true}};
    // Three of these values match no option: 7 seconds lies between two delays, and neither
    // alsa:Unplugged nor gone0 is in the lists above. The output device is listed, as the
    // contrast.
    model.change([](auto& fields) {
        fields.config.startupDelaySeconds = 7;
        fields.config.inputDeviceUID = "alsa:Unplugged";
        fields.config.outputDeviceUID = "alsa:Desk";
        fields.config.networkInterface = "gone0";
    });
    GeneralPage page(model);
    showGeneralPage(page);
    EXPECT_EQ(page.delayPicker()->currentTitle(), "None");
    EXPECT_EQ(page.inputPicker()->currentTitle(), "Not connected");
    EXPECT_EQ(pickerTitles(page.inputPicker()), (std::vector<QString>{"System Default", "Desk", "Not connected"}));
    EXPECT_EQ(page.outputPicker()->currentTitle(), "Desk");
    EXPECT_EQ(page.interfacePicker()->currentTitle(), "Any (all interfaces)");
    // Neither drawing the page nor opening and closing the input menu may write a fallback back.
    // Otherwise merely looking at the page would replace the stored 7 with 0 and gone0 with no
    // interface.
    EXPECT_EQ(model.updatesApplied, 0);
    EXPECT_EQ(model.config().startupDelaySeconds, 7);
    EXPECT_EQ(model.config().networkInterface, std::optional<std::string>("gone0"));

    // Only a real pick replaces the odd value. The configuration has it at once, the picker's
    // title after the redraw.
    pickOption(page.delayPicker(), "10 sec");
    EXPECT_EQ(model.config().startupDelaySeconds, 10);
    runPageRedraw();
    EXPECT_EQ(page.delayPicker()->currentTitle(), "10 sec");

    // The device comes back (a change of the devices): its name again.
    model.audioDevices->listed.push_back({"alsa:Unplugged", "Booth Mic", 1, 0});
    // Adding the device to the list is not enough: the page reads the list again only when this
    // epoch moves. The stored UID then finds its entry, so the title changes while the
    // configuration stays as it was.
    model.change([](auto& fields) { ++fields.coreAudioEpoch; });
    runPageRedraw();
    EXPECT_EQ(page.inputPicker()->currentTitle(), "Booth Mic");
    EXPECT_EQ(model.config().inputDeviceUID, std::optional<std::string>("alsa:Unplugged"));
}

TEST(GeneralPageOnARealModel, TypedPortsAreStoredKeyByKeyAndTheFieldShowsWhatWasStored)
{
    // Begins without a port, so the field is empty and the first key makes up the whole text.
    GeneralRig rig(idleGeneralConfig(std::nullopt));
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);
    DesignTextField* field = page.portField()->field();

    // 8, 0, a, 8, 0 into the empty field.
    const std::vector<std::pair<char, std::uint16_t>> keys = {{'8', 8}, {'0', 80}, {'a', 80}, {'8', 808}, {'0', 8080}};
    // The field is rewritten from the stored port after each key. The letter a therefore
    // disappears at once, and the next 8 makes 808 rather than 80a8.
    for (const auto& [key, stored] : keys) {
        QTest::keyClick(field, key);
        EXPECT_EQ(rig.live().port, std::optional(stored)) << key;
        EXPECT_EQ(field->text(), QString::number(stored)) << key;
    }
    EXPECT_EQ(rig.savedJSON()["port"], 8080);

    // A sixth digit never stays.
    field->selectAll();
    // The first key replaces the selected 8080. The sixth makes the text 123456, whose first five
    // digits are the port already stored, so configuration and field both stay at 12345.
    typeIntoBox(page.portField(), "123456");
    EXPECT_EQ(rig.live().port, std::optional<std::uint16_t>(12345));
    EXPECT_EQ(field->text(), "12345");

    // The digits of 32103 deleted one by one from the end.
    rig.model->update([](AdminConfig& config) { config.port = 32103; });
    // This port was set on the model and not typed, so the field takes it over only with the
    // redraw.
    runPageRedraw();
    ASSERT_EQ(field->text(), "32103");
    field->setFocus();
    // Moves the cursor to the end without selecting. With a selection, the first Backspace would
    // delete all of it instead of one digit.
    field->end(false);
    std::vector<std::optional<std::uint16_t>> stored;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
        stored.push_back(rig.live().port);
    }
    // Every shorter text is a valid port and is stored on the way. The fifth Backspace empties the
    // field, which unsets the port instead of keeping the 3.
    EXPECT_EQ(stored, (std::vector<std::optional<std::uint16_t>>{3210, 321, 32, 3, std::nullopt}));
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(rig.savedJSON().contains("port"));
}

TEST(GeneralPageOnARealModel, TheNameKeepsItsFirst32CharactersAsTyped)
{
    GeneralRig rig(idleGeneralConfig());
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);
    const QString forty = "Studio B control room at the east wing";  // 38
    // The two marks bring the 38 characters to 40. The 32nd is the s of "east", and the keys after
    // it change neither the configuration nor the field.
    typeIntoBox(page.nameField(), forty + "!!");
    EXPECT_EQ(rig.live().serverName, "Studio B control room at the eas");
    EXPECT_EQ(page.nameField()->field()->text(), "Studio B control room at the eas");
    EXPECT_EQ(rig.savedJSON()["serverName"], "Studio B control room at the eas");

    page.nameField()->field()->selectAll();
    // The two leading blanks are stored before any letter follows. Since the field shows what was
    // stored, trimming at any key would lose them while the user is still typing.
    typeIntoBox(page.nameField(), "  B  ");
    EXPECT_EQ(rig.savedJSON()["serverName"], "  B  ");
}

TEST(GeneralPageOnARealModel, SwitchesAndPickersStoreTheirChoiceAndARepeatedPickSavesNothing)
{
    GeneralRig rig(idleGeneralConfig());
    // Filled before the page exists, because the page reads the devices when it appears and
    // afterwards only when their epoch moves.
    rig.devices->listed = {{"alsa:Desk", "Desk", 2, 2}};
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);

    // The key is absent until the first flip. After that it holds true or false, and switching off
    // does not remove it again.
    ASSERT_FALSE(rig.savedJSON().contains("lowLatencyAudioDevices"));
    EXPECT_FALSE(page.lowLatencyToggle()->isOn());
    flipSwitch(page.lowLatencyToggle());
    EXPECT_EQ(rig.savedJSON()["lowLatencyAudioDevices"], true);
    flipSwitch(page.lowLatencyToggle());
    EXPECT_EQ(rig.savedJSON()["lowLatencyAudioDevices"], false);
    runPageRedraw();
    EXPECT_FALSE(page.lowLatencyToggle()->isOn());

    EXPECT_EQ(pickerTitles(page.interfacePicker()),
              (std::vector<QString>{"Any (all interfaces)", "Ethernet (eth7) \u00B7 192.0.2.7"}));
    // Of the next four actions only the two flips are changes, even though together they leave the
    // switch where it began. Both pickers choose the value already stored, so the count rises by
    // 2.
    const std::uint64_t before = rig.saveRequests();
    pickOption(page.interfacePicker(), "Any (all interfaces)");
    pickOption(page.outputPicker(), "System Default");
    flipSwitch(page.taskbarToggle());
    flipSwitch(page.taskbarToggle());
    EXPECT_EQ(rig.saveRequests(), before + 2) << "the switch flipped twice, the pickers kept their value";
    pickOption(page.delayPicker(), "15 sec");
    // The first pick replaced the 60 of idleGeneralConfig. This one repeats the stored 15, so the
    // two together add a single save.
    pickOption(page.delayPicker(), "15 sec");
    EXPECT_EQ(rig.saveRequests(), before + 3);

    pickOption(page.interfacePicker(), "Ethernet (eth7) \u00B7 192.0.2.7");
    pickOption(page.outputPicker(), "Desk");
    flipSwitch(page.exclusiveToggle());
    const nlohmann::json saved = rig.savedJSON();
    EXPECT_EQ(saved["startupDelaySeconds"], 15);
    EXPECT_EQ(saved["networkInterface"], "eth7");
    EXPECT_EQ(saved["outputDeviceUID"], "alsa:Desk");
    EXPECT_EQ(saved["exclusiveOutputAccess"], true);
    // Flipped twice above, so it is back at its starting value.
    EXPECT_EQ(saved["showInDock"], true);
    runPageRedraw();
    EXPECT_EQ(page.outputPicker()->currentTitle(), "Desk");
}

// Answers the diagnostics save dialog with `destination`.
class DiagnosticsDestinationChooser final : public FileChoosers {
public:
    // This dialog and the next only complete the interface and answer with no path.
    std::optional<std::filesystem::path> chooseConfigExportDestination(const std::string&) override { return {}; }
    std::optional<std::filesystem::path> chooseConfigDocument() override { return {}; }
    std::optional<std::filesystem::path> chooseDiagnosticsDestination(const std::string& suggestedName) override
    {
        // Kept so that the test can check the file name the export proposes.
        suggested = suggestedName;
        return destination;
    }
    // Set by the test before each export. While it is empty, the dialog answers with no path.
    std::optional<std::filesystem::path> destination;
    std::string suggested;
};

TEST(GeneralPageOnARealModel, ExportWritesTheDiagnosticsAndAFailedWriteIsReported)
{
    // Declared before the rig because the model is given a pointer to it. Locals are destroyed in
    // reverse order, so the chooser outlives the model.
    DiagnosticsDestinationChooser choosers;
    AdminConfig stored = idleGeneralConfig(4100);
    stored.serverName = "Studio B";
    stored.networkInterface = "eth7";
    GeneralRig rig(stored, [&](ServerModelServices& services) {
        services.fileChoosers = &choosers;
        // Makes the stored eth7 a known interface on whatever machine the test runs. An index of 0
        // means there is none of that name.
        services.interfaceIndex = [](const std::string& name) { return name == "eth7" ? 7u : 0u; };
    });
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);

    choosers.destination = rig.scratch.path() / "report.txt";
    QTest::mouseClick(page.exportButton(), Qt::LeftButton);
    EXPECT_EQ(choosers.suggested, "Korvel Rudodivo Server Diagnostics.txt");
    // Read directly after the click without waiting for events, so the export has to be written by
    // the time the click returns.
    const std::string report = rudodivo::testing::readBytes(*choosers.destination);
    // The padding after each label is part of what is compared. The status line and the heading of
    // the event log are matched only by their start, while the counts come from the stored
    // configuration.
    for (const char* line : {"Status:     ", "Server:     Studio B\n", "Port:       4100\n", "Interface:  eth7\n",
                             "Input:      System default\n", "Output:     System default\n",
                             "Config:     0 users \u00B7 4 channels \u00B7 4 groups \u00B7 0 live feeds\n",
                             "Online:     0\n", "--- Event log ("})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_TRUE(rig.dialogs.warnings().empty());

    // The parent folder does not exist and the export is not to create it, so the write fails and
    // must end in one warning.
    choosers.destination = rig.scratch.path() / "no such folder" / "report.txt";
    QTest::mouseClick(page.exportButton(), Qt::LeftButton);
    ASSERT_EQ(rig.dialogs.warnings().size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(rig.dialogs.warnings()[0].rfind("Export Failed: ", 0), 0u) << rig.dialogs.warnings()[0];
    EXPECT_FALSE(std::filesystem::exists(*choosers.destination));
}

}  // namespace
}  // namespace rudodivo::ui
