/*
 * Builds the settings controls once and then keeps them in step with the configuration. An edit
 * goes from a control through its binding to the model, whose notification leads back to
 * refresh(), which renews the option lists, repaints the switches and re-reads the text fields.
 * Devices and interfaces are read when the page is shown and, while it stays visible, again when
 * the model's epochs move. No control is rebuilt after construction, so the stored pointers stay
 * the same for the life of the page.
 */
#include "ui/general_page.h"

#include <QHBoxLayout>
#include <QShowEvent>

#include <initializer_list>

#include "ui/field_box.h"
#include "ui/form_control_button.h"
#include "ui/pill_toggle.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {

namespace {

// Control widths: the name field, the interface and device pickers, and
// the port row (field, gap, button) share one right-aligned column.
constexpr int wideControlWidth = 215;
constexpr int delayPickerWidth = 105;
// Field, gap and button fill the wide column exactly: 75 + 8 + 132 = 215. A change to one of them
// needs an equal change in another, or the port row no longer lines up with the controls above and
// below it.
constexpr int portFieldWidth = 75;
constexpr int portRowSpacing = 8;
constexpr int checkPortWidth = 132;
constexpr int exportWidth = 96;
constexpr double formButtonHeight = 24;

const QString startAtLoginHelp = QStringLiteral(
    "Launch at login. Unexpected crashes are restored independently after any manual launch; a normal Quit stays "
    "quit.");
const QString taskbarHelp = QStringLiteral(
    "Show the app icon in the taskbar. Off keeps it in the tray only \u2014 click the tray icon to reopen this "
    "window.");
const QString delayHelp = QStringLiteral(
    "Wait this long after launch before the server starts. Useful if your audio interface or network needs a moment "
    "to come up at boot. Choose None to start immediately.");
const QString nameHelp =
    QStringLiteral("The name clients see when they find this server. Leave blank to use the computer's name.");
const QString checkPortHelp = QStringLiteral("Check TCP and UDP port forwarding from the internet.");
const QString interfaceHelp = QStringLiteral(
    "Which network interface the server uses. Any lets the system pick; choose one to keep the server on a single "
    "dedicated network.");
const QString discoveryHelp = QStringLiteral(
    "Stop announcing the server on the local network. Clients must then be given the address and port by hand.");
const QString lowLatencyHelp = QStringLiteral(
    "Ask each server audio device for a 128-frame buffer (about 2.7 ms), or its own minimum where that is larger. "
    "Applies immediately (the audio edges re-open; voice comms are unaffected).");
const QString exclusiveHelp = QStringLiteral(
    "Take full control of the output device while the server runs. Improves reliability, but no other app can use "
    "the device until the server releases it. Applies immediately (the output edge re-opens; voice comms are "
    "unaffected).");
const QString exportHelp = QStringLiteral("Write this server's state and its event log to a file.");

QString portHelp()
{
    // The number comes from the same function as the field's placeholder, so the tooltip and the
    // empty field cannot disagree.
    return QStringLiteral("The port clients connect to. Leave blank to use the default (") +
           GeneralPageModel::portPlaceholder() + QStringLiteral("). All clients must use the same port.");
}

// A card of rows with a hairline between each two.
SettingsCard* cardOf(const QString& title, std::initializer_list<CardRow*> rows)
{
    auto* card = new SettingsCard(title);
    bool first = true;
    for (CardRow* row : rows) {
        // The divider goes in front of a row, not after it, so three rows get two dividers and a
        // single row, as in the Diagnostics card, gets none.
        if (!first)
            card->add(new CardDivider);
        card->add(row);
        first = false;
    }
    return card;
}

// Returns the control under its own type, so a call can wrap a `new` expression and still be
// assigned to a typed member.
template <class Control>
Control* withHelp(Control* control, const QString& help)
{
    control->setToolTip(help);
    return control;
}

PillToggle* settingSwitch(Binding<bool> binding, const QString& help)
{
    return withHelp(new PillToggle(std::move(binding)), help);
}

FormControlButton* formButton(const QString& title, int width, const QString& help)
{
    auto* button = withHelp(new FormControlButton(title, formButtonHeight, false), help);
    // This width replaces the one the button would choose from its label. At 96 px, 72 px remain
    // between the side paddings; a longer title shrinks and is then cut, so a new title may need a
    // new width.
    button->setFixedWidth(width);
    return button;
}

}  // namespace

GeneralPage::GeneralPage(PageModel& model, QWidget* parent) : CardPage(parent), page_(model)
{
    // The four builders fill in the control pointers that refresh() uses without a null check.
    // They must all have run before the observer is registered and before the first refresh().
    add(applicationSettings());
    add(networkIdentity());
    add(audioDevices());
    add(diagnostics());
    model.observe(this, [this] { refresh(); });
    // The interface and device pickers were built with empty lists and get their first entries
    // here. Nothing has been scanned yet, so until the page is shown they offer the fixed first
    // entry and at most the configured choice.
    refresh();
}

SettingsCard* GeneralPage::applicationSettings()
{
    startAtLogin_ = settingSwitch(page_.binding(&AdminConfig::startAtLogin), startAtLoginHelp);
    taskbar_ = settingSwitch(page_.binding(&AdminConfig::showInDock), taskbarHelp);
    // The delay choices are the same for the whole run, so they are handed over once; refresh()
    // only repaints this picker, while the others get new lists.
    delay_ = withHelp(new WidthLockedPicker<std::int64_t>(GeneralPageModel::delayOptions(),
                                                          page_.binding(&AdminConfig::startupDelaySeconds),
                                                          delayPickerWidth, false, QFont::Normal, true),
                      delayHelp);
    return cardOf(QStringLiteral("Application Settings"),
                  {new CardRow(QStringLiteral("Start Automatically at Login"), startAtLogin_),
                   new CardRow(QStringLiteral("Show in Taskbar"), taskbar_),
                   new CardRow(QStringLiteral("Seconds to Delay Engine Startup"), delay_)});
}

SettingsCard* GeneralPage::networkIdentity()
{
    name_ = withHelp(new FieldBox(page_.namePlaceholder(), page_.serverNameBinding()), nameHelp);
    name_->setFixedWidth(wideControlWidth);
    interface_ =
        withHelp(new NamePicker({}, page_.binding(&AdminConfig::networkInterface), wideControlWidth), interfaceHelp);
    // Bound without inversion: the stored flag is the disabling one, so the switch is on when the
    // server is not announced.
    discovery_ = settingSwitch(page_.binding(&AdminConfig::disableDiscovery), discoveryHelp);
    return cardOf(QStringLiteral("Network Identity & Transport"),
                  {new CardRow(QStringLiteral("Rudodivo Server Name"), name_),
                   new CardRow(QStringLiteral("TCP/UDP Port"), portRow()),
                   new CardRow(QStringLiteral("Network Interface"), interface_),
                   new CardRow(QStringLiteral("Disable Local Network Advertising"), discovery_)});
}

QWidget* GeneralPage::portRow()
{
    port_ =
        withHelp(new FieldBox(GeneralPageModel::portPlaceholder(), page_.portBinding(), Qt::AlignRight, false, true),
                 portHelp());
    port_->setFixedWidth(portFieldWidth);
    checkPort_ = formButton(QStringLiteral("Check Port Status"), checkPortWidth, checkPortHelp);
    connect(checkPort_, &QAbstractButton::clicked, this, [this] { page_.checkPortStatus(); });
    // Adding the field and the button to the layout makes them children of this row, so they are
    // destroyed with it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(portRowSpacing);
    layout->addWidget(port_, 0, Qt::AlignVCenter);
    layout->addWidget(checkPort_, 0, Qt::AlignVCenter);
    return row;
}

SettingsCard* GeneralPage::audioDevices()
{
    input_ = new NamePicker({}, page_.binding(&AdminConfig::inputDeviceUID), wideControlWidth);
    output_ = new NamePicker({}, page_.binding(&AdminConfig::outputDeviceUID), wideControlWidth);
    // The stored value is optional, so this switch needs a binding of its own that shows an unset
    // value as off; the other switches bind their member directly.
    lowLatency_ = settingSwitch(page_.lowLatencyBinding(), lowLatencyHelp);
    exclusive_ = settingSwitch(page_.binding(&AdminConfig::exclusiveOutputAccess), exclusiveHelp);
    return cardOf(QStringLiteral("Audio Devices"),
                  {new CardRow(QStringLiteral("Input Device"), input_),
                   new CardRow(QStringLiteral("Output Device"), output_),
                   new CardRow(QStringLiteral("Low-Latency Audio Devices"), lowLatency_),
                   new CardRow(QStringLiteral("Open Output Audio Device for Exclusive Access"), exclusive_)});
}

SettingsCard* GeneralPage::diagnostics()
{
    export_ = formButton(QStringLiteral("Export"), exportWidth, exportHelp);
    connect(export_, &QAbstractButton::clicked, this, [this] { page_.exportDiagnostics(); });
    return cardOf(QStringLiteral("Diagnostics"), {new CardRow(QStringLiteral("Log Files"), export_)});
}

void GeneralPage::showEvent(QShowEvent* event)
{
    CardPage::showEvent(event);
    // A window brought back from the taskbar is no new appearance.
    if (event->spontaneous())
        return;
    // appear() also records the current epochs as seen, so the followEpochs() call inside
    // refresh() finds no difference and the devices are not read twice. The refresh must come
    // second, as it builds the pickers' lists from what appear() has read.
    page_.appear();
    refresh();
}

void GeneralPage::refresh()
{
    // A hidden page leaves the epochs alone and so costs no scans; whatever changed meanwhile is
    // picked up by appear() at the next showing.
    if (isVisible())
        page_.followEpochs();
    const AdminConfig& config = page_.config();
    // These lists depend on the configuration as well as on the last scan, since a configured
    // choice that the scan did not find may get an entry of its own. They are therefore rebuilt on
    // every refresh, not only after a new scan.
    interface_->setOptions(page_.interfaceOptions());
    input_->setOptions(GeneralPageModel::deviceOptions(page_.inputDevices(), config.inputDeviceUID));
    output_->setOptions(GeneralPageModel::deviceOptions(page_.outputDevices(), config.outputDeviceUID));
    delay_->update();
    for (PillToggle* toggle : {startAtLogin_, taskbar_, discovery_, lowLatency_, exclusive_})
        toggle->update();
    name_->field()->refresh();
    port_->field()->refresh();
    // The button is off while the server is stopped or a port check is under way, and this is the
    // only place that switches it.
    checkPort_->setEnabled(page_.canCheckPortStatus());
}

}  // namespace rudodivo::ui
