#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"

namespace ui {

class Button;
class ImageView;
class Label;

// The platform's numberings, so numbers in screen code read the same.
enum class TableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellSelectionStyle { None = 0, Blue = 1, Gray = 2, Default = 3 };
enum class TableViewCellAccessoryType {
    None = 0,
    DisclosureIndicator = 1,
    DetailDisclosureButton = 2,
    Checkmark = 3,
    DetailButton = 4
};
enum class TableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1, SingleLineEtched = 2 };

// One row of a table view. Subviews go into the content view, which the cell sizes to
// leave room for the accessory (and moves aside for a delete button). The built-in
// styles lay out a title label, a detail label and an image view made on first use:
//   Default   title only;
//   Subtitle  title over a smaller grey detail;
//   Value1    title on the left, grey detail right-aligned;
//   Value2    small right-aligned title in a fixed column, detail after it.
// A selected or highlighted cell draws a grey background unless its selection style is
// None. The table draws a separator line along the bottom edge.
class TableViewCell : public View {
public:
    static std::shared_ptr<TableViewCell> make(TableViewCellStyle style = TableViewCellStyle::Default,
                                               std::string reuseIdentifier = {});
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = {});
    ~TableViewCell() override;

    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    TableViewCellStyle style() const { return m_style; }

    View& contentView() const { return *m_contentView; }
    const std::shared_ptr<View>& contentViewPtr() const { return m_contentView; }
    Label& textLabel();
    // Null for the default style.
    Label* detailTextLabel();
    // Shown left of the title when it has an image.
    ImageView& imageView();

    TableViewCellAccessoryType accessoryType() const { return m_accessoryType; }
    void setAccessoryType(TableViewCellAccessoryType type);
    // A custom accessory replaces the one of the type.
    const std::shared_ptr<View>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<View> view);

    TableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    // The separator's insets from the cell's edges (only left and right count); none: the
    // table's.
    const std::optional<EdgeInsets>& separatorInset() const { return m_separatorInset; }
    void setSeparatorInset(std::optional<EdgeInsets> inset);
    // Space between the edges and the built-in labels and accessory.
    const EdgeInsets& layoutMargins() const { return m_layoutMargins; }
    void setLayoutMargins(const EdgeInsets& margins);

    // Called when the table hands the cell out again; resets selection and highlight.
    virtual void prepareForReuse();

    bool isShowingDeleteConfirmation() const { return m_deleteButton != nullptr; }

    static constexpr double kDefaultHeight = 44;
    static constexpr double kDefaultMargin = 15;

    void layoutSubviews() override;
    // The width given, and a height that holds the built-in labels (at least 44).
    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context) override;

private:
    friend class TableView;
    void setTableSeparator(bool visible, const Color& color, const EdgeInsets& inset);
    void showDeleteConfirmation(const std::string& title, std::function<void()> action);
    void hideDeleteConfirmation();
    void updateAccessory();
    Rect contentFrame() const;

    TableViewCellStyle m_style;
    std::string m_reuseIdentifier;
    std::shared_ptr<View> m_contentView;
    std::shared_ptr<Label> m_textLabel;
    std::shared_ptr<Label> m_detailLabel;
    std::shared_ptr<ImageView> m_imageView;
    std::shared_ptr<View> m_accessoryView;  // set by the owner
    std::shared_ptr<View> m_typeAccessory;  // drawn for the accessory type
    std::shared_ptr<View> m_separator;      // made by the table when it draws separators
    std::shared_ptr<Button> m_deleteButton; // while a swipe shows it
    std::optional<EdgeInsets> m_separatorInset;
    EdgeInsets m_tableSeparatorInset;
    EdgeInsets m_layoutMargins { 0, kDefaultMargin, 0, kDefaultMargin };
    TableViewCellAccessoryType m_accessoryType { TableViewCellAccessoryType::None };
    TableViewCellSelectionStyle m_selectionStyle { TableViewCellSelectionStyle::Default };
    bool m_selected { false };
    bool m_highlighted { false };
};

// A section header or footer of a table view that the table can reuse. Subviews go into
// the content view; the title label (made on first use) shows a section title.
class TableViewHeaderFooterView : public View {
public:
    static std::shared_ptr<TableViewHeaderFooterView> make(std::string reuseIdentifier = {});
    explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});

    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    View& contentView() const { return *m_contentView; }
    Label& textLabel();
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    std::string m_reuseIdentifier;
    std::shared_ptr<View> m_contentView;
    std::shared_ptr<Label> m_textLabel;
};

} // namespace ui
