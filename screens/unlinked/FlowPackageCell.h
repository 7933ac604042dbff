#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ui {
class SegmentedControl;
}
class ComboBoxView;

// One number added to the gift form's list: a dictionary with the key "phoneNum".
class KQFlowPackageItem {
public:
    static std::shared_ptr<KQFlowPackageItem> itemWithDictionary(fnd::Json dict);
    explicit KQFlowPackageItem(fnd::Json dict) : m_dict(std::move(dict)) {}

    const fnd::Json& dict() const { return m_dict; }
    // The number the item holds; empty when it has none.
    std::string phoneNum() const;

private:
    fnd::Json m_dict;
};
using KQFlowPackageItemList = std::vector<std::shared_ptr<KQFlowPackageItem>>;

class FlowPackagePhoneNumCell;

class FlowPackagePhoneNumCellDelegate {
public:
    virtual ~FlowPackagePhoneNumCellDelegate() = default;
    virtual void flowPackagePhoneNum(FlowPackagePhoneNumCell& cell, const std::string& number) {
        (void)cell, (void)number;
    }
};

class FlowPackageOtherDelegate {
public:
    virtual ~FlowPackageOtherDelegate() = default;
    virtual void flowPackageDidClicked() {}
};

// The rows of the gift form. Each kind has its reuse identifier: "cell0" for the number
// row, "cell1" for an added number, "cell2" for the closing row.
class FlowPackageCell : public ui::TableViewCell {
public:
    FlowPackageCell(std::string reuseIdentifier);

    // A row of the class from the table's reuse pool, or a new one.
    template <class Cell>
    static std::shared_ptr<Cell> cellWithTableView(ui::TableView& tableView) {
        const std::string identifier = Cell::kReuseIdentifier;
        if (auto reused = std::dynamic_pointer_cast<Cell>(tableView.dequeueReusableCell(identifier))) {
            return reused;
        }
        auto cell = std::make_shared<Cell>(identifier);
        static_cast<FlowPackageCell&>(*cell).initUI();
        return cell;
    }

    const std::shared_ptr<KQFlowPackageItem>& item() const { return m_item; }
    virtual void setItem(std::shared_ptr<KQFlowPackageItem> item) { m_item = std::move(item); }

protected:
    virtual void initUI() {}

private:
    std::shared_ptr<KQFlowPackageItem> m_item;
};

// The receiver's number: a bordered field with the check mark and the hint beside it. A
// second field for repeating the number exists but is not placed; the add reads it.
class FlowPackagePhoneNumCell : public FlowPackageCell {
public:
    static constexpr const char* kReuseIdentifier = "cell0";
    using FlowPackageCell::FlowPackageCell;

    void setDelegate(std::weak_ptr<FlowPackagePhoneNumCellDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<ui::TextField>& textFieldPhoneNum();
    const std::shared_ptr<ui::TextField>& textFieldPhoneNumAgain();
    // The current texts of the two fields.
    std::string phoneNum();
    std::string phoneNumAgain();
    void setArrayExistPhoneNum(KQFlowPackageItemList items) { m_arrayExistPhoneNum = std::move(items); }
    const std::shared_ptr<ui::Button>& button() const { return m_button; }

    // Whether the two fields hold the same new receiver number.
    bool checkPhoneNumValid();
    // Adds the repeated number to the list when it passes, then empties both fields.
    void buttNewAddDidClicked();

protected:
    void initUI() override;

private:
    std::weak_ptr<FlowPackagePhoneNumCellDelegate> m_delegate;
    std::shared_ptr<ui::TextField> m_textFieldPhoneNum;
    std::shared_ptr<ui::TextField> m_textFieldPhoneNumAgain;
    std::shared_ptr<ui::Button> m_button; // without a title or an action
    KQFlowPackageItemList m_arrayExistPhoneNum;
};

// One added number, in a disabled field.
class FlowPackageNewDataCell : public FlowPackageCell {
public:
    static constexpr const char* kReuseIdentifier = "cell1";
    using FlowPackageCell::FlowPackageCell;

    void setItem(std::shared_ptr<KQFlowPackageItem> item) override;
    const std::shared_ptr<ui::TextField>& textFieldPhoneNum();

protected:
    void initUI() override;

private:
    std::shared_ptr<ui::TextField> m_textFieldPhoneNum;
};

// The closing row with the "转赠" button.
class FlowPackageOtherCell : public FlowPackageCell {
public:
    static constexpr const char* kReuseIdentifier = "cell2";
    using FlowPackageCell::FlowPackageCell;

    void setDelegate(std::weak_ptr<FlowPackageOtherDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<ui::Button>& buttonGift() const { return m_buttonGift; }
    void buttonGiftDidClicked();

    // Made on first use and placed nowhere: the row does not show them.
    const std::shared_ptr<ui::TextField>& textFieldStartTime();
    const std::shared_ptr<ui::TextField>& textFieldEndTimem();
    const std::shared_ptr<ui::SegmentedControl>& segmentService();
    const std::shared_ptr<ComboBoxView>& comboList();

protected:
    void initUI() override;

private:
    std::weak_ptr<FlowPackageOtherDelegate> m_delegate;
    std::shared_ptr<ui::Button> m_buttonGift;
    std::shared_ptr<ui::TextField> m_textFieldStartTime;
    std::shared_ptr<ui::TextField> m_textFieldEndTimem;
    std::shared_ptr<ui::SegmentedControl> m_segmentService;
    std::shared_ptr<ComboBoxView> m_comboList;
};
