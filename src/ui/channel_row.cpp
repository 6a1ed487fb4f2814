/*
 * Builds the cells of a table row once, then points them at whichever channel the page passes in.
 * An edit travels from a cell through its binding, which reads the channel, changes one field and
 * writes the whole channel back through the page's binding. The constructor gives the cells
 * placeholder bindings, so render() has to run before the row can show or edit a channel. Later
 * calls replace bindings, titles and device-dependent lists, since the row may by then serve
 * another channel. Row clicks and the Tone switch run callbacks instead.
 */
#include "ui/channel_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "ui/design_font.h"
#include "ui/table_row_cell.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// Widths of the controls inside their cells, logical pixels.
constexpr int abbreviationFieldWidth = 74;
constexpr int colorPickerWidth = 48;
constexpr int modePickerWidth = 102;
constexpr int numberPickerWidth = 66;
constexpr int levelPickerWidth = 74;
constexpr int ifbInputPickerWidth = 78;
// Padding on each side of the Label field.
constexpr int labelPadding = 8;
constexpr double rowNumberFontSize = 12;

// Makes a dropdown that starts on a default value of its type, with no tie to a channel. render()
// sets the real binding later.
template <class T>
RowDropdown<T>* rowPicker(const std::vector<typename RowDropdown<T>::Option>& options, int width,
                          const QColor& titleColor)
{
    return new RowDropdown<T>(options, Binding<T>::owning(T{}), width, titleColor);
}

}  // namespace

// Both closures capture the channel binding by value and use neither the row nor values_. They go
// on editing the channel they were made for even after render() has moved the row to another one.
template <class T>
Binding<T> ChannelRow::fieldBinding(T ChannelConfig::*member) const
{
    const Binding<ChannelConfig> channel = values_.channel;
    return {[channel, member] { return channel.get().*member; },
            [channel, member](const T& value) {
                // Reads the channel again at the moment of writing. A copy kept from render()
                // would put back old values of the other fields if they had changed since.
                ChannelConfig changed = channel.get();
                changed.*member = value;
                channel.write(changed);
            }};
}

ChannelRow::ChannelRow(QWidget* parent) : TableRow(parent)
{
    using namespace channel_row;
    number_ = new QLabel;
    number_->setFont(designFont(rowNumberFontSize, QFont::Bold));
    number_->setAlignment(Qt::AlignCenter);
    QPalette muted = number_->palette();
    muted.setColor(QPalette::WindowText, Theme::muted());
    number_->setPalette(muted);

    label_ = new RowField(Binding<QString>{});
    RowFieldOptions centredCode;
    centredCode.width = abbreviationFieldWidth;
    centredCode.centered = true;
    centredCode.monospaced = true;
    abbreviation_ = new RowField(Binding<QString>{}, centredCode);
    abbreviation_->setToolTip(abbreviationHelp);
    color_ = rowPicker<ChannelColor>(colorOptions(), colorPickerWidth, Theme::rowLabel());
    color_->setToolTip(colorHelp);
    mode_ = rowPicker<ChannelMode>(modeOptions(), modePickerWidth, Theme::muted());
    mode_->setToolTip(modeHelp);
    // The list starts empty, as do those of ifbInput_ and outputNumber_: the numbers depend on the
    // device, and render() fills them in through showNumber().
    inputNumber_ = rowPicker<std::optional<std::int64_t>>({}, numberPickerWidth, Theme::rowLabel());
    inputLevel_ = rowPicker<std::int64_t>(levelOptions(), levelPickerWidth, Theme::rowLabel());
    gate_ = rowPicker<std::optional<std::int64_t>>(gateOptions(), levelPickerWidth, Theme::rowLabel());
    inDucks_ = new RowPillToggle(Binding<bool>{});
    inDucks_->setToolTip(inDucksHelp);
    ifbInput_ = rowPicker<std::optional<std::int64_t>>({}, ifbInputPickerWidth, Theme::rowLabel());
    ifbLevel_ = rowPicker<std::int64_t>(levelOptions(), levelPickerWidth, Theme::rowLabel());
    duck_ = rowPicker<IFBDuck>(duckOptions(), levelPickerWidth, Theme::rowLabel());
    outputNumber_ = rowPicker<std::optional<std::int64_t>>({}, numberPickerWidth, Theme::rowLabel());
    outputLevel_ = rowPicker<std::int64_t>(levelOptions(), levelPickerWidth, Theme::rowLabel());
    tone_ = new RowPillToggle(Binding<bool>{});
    tone_->setToolTip(toneHelp);

    auto* cells = new QHBoxLayout(this);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    using C = ColumnRule;
    // Order and widths have to match the titles in ChannelsPage::makeHeader(), or cells stand
    // under the wrong heading. The strong rules follow Mode, In Ducks, Duck and the output Level,
    // where the header's groups end.
    cells->addWidget(tableRowCell(number_, ChannelColumns::number, C::plain));
    // The one cell without a width, and the one with a stretch factor. The others add up to 1216,
    // so a row 1440 wide leaves it 224.
    cells->addWidget(tableRowCell(label_, std::nullopt, C::plain, labelPadding), 1);
    cells->addWidget(tableRowCell(abbreviation_, ChannelColumns::abbreviation, C::plain));
    cells->addWidget(tableRowCell(color_, ChannelColumns::color, C::plain));
    cells->addWidget(tableRowCell(mode_, ChannelColumns::mode, C::strong));
    cells->addWidget(tableRowCell(inputNumber_, ChannelColumns::inputNumber, C::plain));
    cells->addWidget(tableRowCell(inputLevel_, ChannelColumns::level, C::plain));
    cells->addWidget(tableRowCell(gate_, ChannelColumns::gate, C::plain));
    cells->addWidget(tableRowCell(inDucks_, ChannelColumns::inDucks, C::strong));
    cells->addWidget(tableRowCell(ifbInput_, ChannelColumns::ifbInput, C::plain));
    cells->addWidget(tableRowCell(ifbLevel_, ChannelColumns::level, C::plain));
    cells->addWidget(tableRowCell(duck_, ChannelColumns::duck, C::strong));
    cells->addWidget(tableRowCell(outputNumber_, ChannelColumns::outputNumber, C::plain));
    cells->addWidget(tableRowCell(outputLevel_, ChannelColumns::level, C::strong));
    cells->addWidget(tableRowCell(tone_, ChannelColumns::tone, C::none));
}

void ChannelRow::render(Values values)
{
    using namespace channel_row;
    // Stored first, because fieldBinding() below takes the channel binding from values_.
    values_ = std::move(values);
    const Binding<ChannelConfig> channel = values_.channel;
    const ChannelConfig shown = channel.get();
    setLook(values_.selected, values_.zebra);
    number_->setText(QString::number(values_.index + 1));

    label_->field()->setPlaceholderText(labelPlaceholder(values_.index));
    // Typed text passes through withLabel() before it is written, so the getter hands back the
    // text as stored, cut to the limit, rather than as typed.
    label_->setBinding({[channel] { return QString::fromStdString(channel.get().label); },
                        [channel](const QString& typed) { channel.write(withLabel(channel.get(), typed)); }});
    abbreviation_->field()->setPlaceholderText(abbreviationPlaceholder(values_.index));
    abbreviation_->setBinding(
        {[channel] { return QString::fromStdString(channel.get().abbreviation); },
         [channel](const QString& typed) { channel.write(withAbbreviation(channel.get(), typed)); }});

    color_->setBinding(fieldBinding(&ChannelConfig::color));
    mode_->setBinding(fieldBinding(&ChannelConfig::mode));
    mode_->setTitleColor(modeTitleColor(shown.mode));
    // Options go in before the binding, here and for gate and duck, so the list already holds the
    // stored value when the cell is bound to it.
    showNumber(inputNumber_, values_.inputNumberOptions, shown.inputNumber, QStringLiteral("input"));
    inputNumber_->setBinding(fieldBinding(&ChannelConfig::inputNumber));
    inputLevel_->setBinding(fieldBinding(&ChannelConfig::inputLevelDB));
    gate_->setOptions(gateOptionsKeeping(shown.inputGateDB));
    gate_->setBinding(fieldBinding(&ChannelConfig::inputGateDB));
    inDucks_->setBinding(fieldBinding(&ChannelConfig::inDucks));
    showNumber(ifbInput_, values_.inputNumberOptions, shown.ifbInput, QStringLiteral("input"));
    ifbInput_->setBinding(fieldBinding(&ChannelConfig::ifbInput));
    ifbLevel_->setBinding(fieldBinding(&ChannelConfig::ifbLevelDB));
    duck_->setOptions(duckOptionsKeeping(shown.ifbDuck));
    duck_->setBinding(fieldBinding(&ChannelConfig::ifbDuck));
    showNumber(outputNumber_, values_.outputNumberOptions, shown.outputNumber, QStringLiteral("output"));
    outputNumber_->setBinding(fieldBinding(&ChannelConfig::outputNumber));
    outputLevel_->setBinding(fieldBinding(&ChannelConfig::outputLevelDB));
    // The switch reads the state as of this render and ignores the value passed to its setter: it
    // asks for a toggle, and a later render() brings the new state. With an empty toggleTone it
    // does nothing.
    const bool toneOn = values_.toneOn;
    const std::function<void()> toggleTone = values_.toggleTone;
    tone_->setBinding({[toneOn] { return toneOn; },
                       [toggleTone](const bool&) {
                           if (toggleTone)
                               toggleTone();
                       }});
}

// The title is amber exactly when there is a help text. With inputs 1 to 8 offered and 12 stored,
// the list gains 12 and the cell turns amber; with 5 or no number stored the help is empty, which
// also clears the colour and tooltip left by the channel shown before.
void ChannelRow::showNumber(RowDropdown<std::optional<std::int64_t>>* cell,
                            const std::vector<channel_row::NumberOption>& device, std::optional<std::int64_t> stored,
                            const QString& deviceKind)
{
    using namespace channel_row;
    cell->setOptions(numberOptionsKeeping(device, stored));
    const QString missing = missingNumberHelp(device, stored, deviceKind);
    cell->setTitleColor(missing.isEmpty() ? Theme::rowLabel() : Theme::amber());
    cell->setToolTip(missing);
}

void ChannelRow::mousePressEvent(QMouseEvent* event)
{
    // A copy: selecting re-renders this row, which replaces its values.
    const std::function<void()> select = values_.select;
    if (event->button() == Qt::LeftButton && select)
        select();
    // Accepted for any button, even when nothing was selected, so the press does not travel on to
    // the parent widget.
    event->accept();
}

}  // namespace rudodivo::ui
