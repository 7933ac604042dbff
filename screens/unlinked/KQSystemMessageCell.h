#pragma once

#include "core/KVCModel.h"
#include "platform/ui/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// An activity-reward message of the server ("id", "status", "send", "phone", "volume",
// "createtime").
class KQSystemmessageModel : public KVCModel {
public:
    static std::shared_ptr<KQSystemmessageModel> initWithDic(const fnd::Json& dict);

    int32_t status { 0 }; // 0 unread, anything else read
    std::string send;     // the activity's name
    std::string phone;
    std::string volume;
    std::string createtime;
    std::string msgId; // the answer's "id"

    void setValueForUndefinedKey(const fnd::Json& value, std::string_view key) override;

protected:
    std::string* fieldForKey(std::string_view key) override;
};

// The row of an activity-reward message: an orange dot while unread, the sentence and
// the time under it.
class KQSystemMessageCell : public ui::TableViewCell {
public:
    static std::shared_ptr<KQSystemMessageCell> make(const std::string& reuseIdentifier = {});
    explicit KQSystemMessageCell(const std::string& reuseIdentifier = {});

    // Fills the cell from the model; a cell filled again follows the new model's state.
    static void setLBCellModel(const KQSystemmessageModel& model, KQSystemMessageCell& cell);

    const std::shared_ptr<ui::ImageView>& unreadV() const { return m_unreadV; }
    const std::shared_ptr<ui::Label>& desLb() const { return m_desLb; }
    const std::shared_ptr<ui::Label>& timeLb() const { return m_timeLb; }

private:
    std::shared_ptr<ui::ImageView> m_unreadV;
    std::shared_ptr<ui::Label> m_desLb;
    std::shared_ptr<ui::Label> m_timeLb;
};
