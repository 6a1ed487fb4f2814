// ui-gallery <folder>: writes a PNG of every design-system control in every
// state, at display scales 1 and 2 (<control>-<state>@<scale>x.png), each on
// the surface it stands on in the admin window, for review and for pixel
// comparisons. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ui/db_format.h"
#include "ui/design_palette.h"
#include "ui/field_box.h"
#include "ui/form_control_button.h"
#include "ui/pill_toggle.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/sidebar_row.h"
#include "ui/table_header_cells.h"
#include "ui/table_rules.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"
#include "ui/width_locked_picker.h"

using namespace rudodivo::ui;

namespace {

// One picture to take. The name becomes the start of the file name, so it must be unique or a
// later shot overwrites an earlier one. The widget is made only when its turn comes, and the
// surface is the colour painted behind it.
struct Shot {
    QString name;  // control-state
    QColor surface;
    std::function<std::unique_ptr<QWidget>()> make;
};

// Puts a widget into its hovered look without a pointer. sendEvent delivers the event before it
// returns, so the state is set by the time the widget is drawn.
void hover(QWidget& widget)
{
    QEnterEvent event(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&widget, &event);
}

// Gives a widget its size, which render() later takes as the size of the picture. A default QSize
// is invalid and selects the size hint, while QSize(160, 22) is used as given. Ownership passes
// through and comes out as a plain QWidget pointer.
template <class W>
std::unique_ptr<QWidget> sized(std::unique_ptr<W> widget, QSize size = {})
{
    widget->resize(size.isValid() ? size : widget->sizeHint());
    return widget;
}

// Lists the shots without making a widget yet. The factories run after the loops have ended, so
// those that use loop values capture them by copy; a reference would dangle.
std::vector<Shot> shots()
{
    const QColor card = Theme::surface();
    std::vector<Shot> all;
    for (const auto& [state, enabled, hovered, pressed] :
         std::vector<std::tuple<QString, bool, bool, bool>>{{"idle", true, false, false},
                                                            {"hovered", true, true, false},
                                                            {"pressed", true, false, true},
                                                            {"disabled", false, false, false}}) {
        all.push_back({"form-button-" + state, card, [=] {
                           auto b = std::make_unique<FormControlButton>("Check Port Status");
                           b->setEnabled(enabled);
                           if (hovered)
                               hover(*b);
                           // Sets the pressed look directly, without a click and so without
                           // running any action.
                           b->setDown(pressed);
                           return sized(std::move(b));
                       }});
    }
    for (const auto& [state, enabled, on] : std::vector<std::tuple<QString, bool, bool>>{
             {"on", true, true}, {"off", true, false}, {"disabled-on", false, true}, {"disabled-off", false, false}}) {
        all.push_back({"pill-" + state, card, [=] {
                           // The binding owns its value, so the toggle needs no variable outside
                           // itself that would have to outlive the factory.
                           auto p = std::make_unique<PillToggle>(Binding<bool>::owning(on), "Start at login");
                           p->setEnabled(enabled);
                           return sized(std::move(p));
                       }});
    }
    for (bool on : {true, false}) {
        // Row controls are drawn on the window background and form controls on the card colour, so
        // their translucent edges blend with the right surface.
        all.push_back({QString("row-pill-") + (on ? "on" : "off"), Theme::background(),
                       [=] { return sized(std::make_unique<RowPillToggle>(Binding<bool>::owning(on))); }});
    }
    // The empty text is what brings out the placeholder, here "Server name"; the other state has
    // text in its place.
    for (const auto& [state, text] :
         std::vector<std::pair<QString, QString>>{{"placeholder", ""}, {"filled", "Studio A"}}) {
        all.push_back({"field-box-" + state, card, [=] {
                           return sized(std::make_unique<FieldBox>("Server name", Binding<QString>::owning(text)),
                                        QSize(215, 24));
                       }});
    }
    for (const auto& [state, enabled, hovered, opaque] :
         std::vector<std::tuple<QString, bool, bool, bool>>{{"idle", true, false, false},
                                                            {"hovered", true, true, false},
                                                            {"disabled", false, false, false},
                                                            {"opaque", true, false, true},
                                                            {"opaque-disabled", false, false, true}}) {
        all.push_back({"picker-" + state, card, [=] {
                           // The single option carries a long label on purpose of the state shown:
                           // the picker is held to 215 px whatever its text needs.
                           auto p = std::make_unique<WidthLockedPicker<int>>(
                               std::vector<std::pair<int, QString>>{{0, "Built-in Output (long device name)"}},
                               Binding<int>::owning(0), 215, opaque);
                           p->setEnabled(enabled);
                           if (hovered)
                               hover(*p);
                           // Not passed through sized(), so the picture takes the size the picker
                           // gave itself. The pointer is converted by hand, which sized() does for
                           // the others.
                           return std::unique_ptr<QWidget>(std::move(p));
                       }});
    }
    for (const auto& [state, selected, hovered] : std::vector<std::tuple<QString, bool, bool>>{
             {"plain", false, false}, {"hovered", false, true}, {"selected", true, false}}) {
        all.push_back({"sidebar-row-" + state, Theme::surface(), [=] {
                           auto r = std::make_unique<SidebarRow>("Channels", "waveform", selected, [] {});
                           if (hovered)
                               hover(*r);
                           // The theme's width is cast because QSize takes whole pixels.
                           return sized(std::move(r), QSize(int(Theme::sidebarWidth), 33));
                       }});
    }
    for (bool enabled : {true, false}) {
        all.push_back({QString("toolbar-button-") + (enabled ? "enabled" : "disabled"), Theme::background(),
                       [=] { return sized(std::make_unique<TableToolbarButton>("plus", "Add", enabled, [] {})); }});
    }
    all.push_back({"row-field", Theme::background(), [] {
                       return sized(std::make_unique<RowField>(Binding<QString>::owning("Producer")), QSize(160, 22));
                   }});
    all.push_back({"row-dropdown-level", Theme::background(), [] {
                       std::vector<RowDropdown<int>::Option> levels;
                       // Takes the choices from the same list as the demo table's level column,
                       // with an empty colour as no swatch is wanted. The bound value, -6, decides
                       // which one is shown.
                       for (int db : DBFormat::levelOptions())
                           levels.push_back({db, DBFormat::db(db), {}});
                       return std::unique_ptr<QWidget>(
                           new RowDropdown<int>(levels, Binding<int>::owning(-6), 90, Theme::text()));
                   }});
    all.push_back({"row-dropdown-swatch", Theme::background(), [] {
                       // The bound text matches the value of the only option; the option's third
                       // field is the colour to show.
                       return std::unique_ptr<QWidget>(new RowDropdown<QString>({{"#DD5C5C", "Red", QColor("#DD5C5C")}},
                                                                                Binding<QString>::owning("#DD5C5C"), 50,
                                                                                Theme::text()));
                   }});
    // The selected state is also striped, so its picture shows how the two looks combine on one
    // row.
    for (const auto& [state, selected, zebra] : std::vector<std::tuple<QString, bool, bool>>{
             {"plain", false, false}, {"zebra", false, true}, {"selected", true, true}}) {
        all.push_back({"table-row-" + state, Theme::background(), [=] {
                           auto r = std::make_unique<TableRow>();
                           r->setLook(selected, zebra);
                           return sized(std::move(r), QSize(240, 34));
                       }});
    }
    all.push_back({"column-header", Theme::tableHeaderFill(), [] {
                       return sized(std::make_unique<ColumnHeaderCell>("Level", QString("dB"), 120), QSize(120, 40));
                   }});
    return all;
}

// The image has widget size times scale in pixels, so 160 by 22 at scale 2 gives 320 by 44.
// Setting the ratio before painting lets the widget draw in its own units at the finer resolution.
// Only DrawChildren is passed, which leaves out the widget's window background and keeps the
// filled surface visible behind it.
QImage render(QWidget& widget, const QColor& surface, double scale)
{
    QImage image(widget.size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(surface);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    constexpr const char* usage = "usage: ui-gallery OUTPUT-FOLDER\n"
                                  "Writes a PNG of every design-system control in every state at scales 1 and 2.\n";
    // Empty when no argument is given, so the tests below need no further check of argc before
    // reading it.
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    // A leading dash is refused as a folder name, so a mistyped option does not create a folder.
    // With no argument at all only the usage is printed. Wrong usage returns 2, a failure to write
    // returns 1.
    if (argc != 2 || first.rfind("-", 0) == 0) {
        if (argc > 1)
            std::fprintf(stderr, "ui-gallery: unknown arguments\n");
        std::fputs(usage, stderr);
        return 2;
    }
    // Must come before the application is made, because Qt picks its platform at that point. A
    // value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    rudodivo::ui::applyDesign(app);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int written = 0;
    for (const Shot& shot : shots()) {
        // One widget serves both scales, so the two pictures show the same state. It is destroyed
        // before the next shot is made.
        auto widget = shot.make();
        for (int scale : {1, 2}) {
            const QString file = out.filePath(QString("%1@%2x.png").arg(shot.name).arg(scale));
            // The first failed save ends the run; pictures written before it stay in the folder.
            if (!render(*widget, shot.surface, scale).save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            ++written;
        }
    }
    // Each shot counts twice, once per scale: the 29 shots listed give 58 images.
    std::printf("%d images in %s\n", written, qPrintable(out.path()));
    return 0;
}
