/*
 * Shows the address book's contacts in a navigation controller and reports the phone value the
 * user picks. viewDidLoad loads the contacts and installs the list screen; a tap there goes
 * through openContact, which pushes a detail screen, and a tap on a phone goes through
 * choosePhone, which tells the delegate. The screens keep no contacts of their own: they reach the
 * picker through their navigation controller and name a contact by its index in m_contacts, so
 * that vector's order is shared by them all.
 */
#include "platform/ui/PeoplePickerController.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

constexpr double kRowHeight = 50;

// Null when the screen is in no navigation controller or in one of another type, so callers check
// the result.
PeoplePickerController* pickerOf(const ViewController& screen) {
    return dynamic_cast<PeoplePickerController*>(screen.navigationController());
}

// A row of the lists: a main text, an optional small text above it, a line below.
class PickerRow : public Control {
public:
    PickerRow(Rect frame, const std::string& text, const std::string& caption) : Control(frame) {
        setBackgroundColor(Color::whiteColor());
        if (!caption.empty()) {
            auto small = Label::make({ 15, 4, frame.width() - 30, 16 });
            small->setFont(Font::systemFont(12));
            small->setTextColor(Color::white(0.45));
            small->setText(caption);
            addSubview(small);
        }
        // With a caption the text starts at 18 and is 28 points high; without one it takes the
        // row's full height.
        m_label = Label::make(
            { 15, caption.empty() ? 0.0 : 18.0, frame.width() - 30, caption.empty() ? frame.height() : 28.0 });
        m_label->setText(text);
        addSubview(m_label);
        auto line = View::make({ 15, frame.height() - 0.5, frame.width() - 15, 0.5 });
        line->setBackgroundColor(Color::white(0.8));
        addSubview(line);
        setAccessibilityLabel(text);
    }
    std::string visibleText() const override { return m_label->text(); }

private:
    std::shared_ptr<Label> m_label;
};

// Rows in a scrolling pane under the bar.
class RowsScreen : public ViewController {
public:
    void loadView() override {
        auto root = View::make(Screen::main().bounds());
        root->setBackgroundColor(Color::white(0.94));
        setView(root);
    }

protected:
    void addRow(const std::string& text, const std::string& caption, std::function<void()> action) {
        // The pane is made with the first row, so a screen that shows only a note has none.
        if (!m_pane) {
            Rect b = view()->bounds();
            m_pane = std::make_shared<PickerPane>(Rect { 0, 64, b.width(), b.height() - 64 });
            view()->addSubview(m_pane);
        }
        // Rows stack by count: the third sits at y = 100 and makes the content 150 high.
        double y = static_cast<double>(m_rows.size()) * kRowHeight;
        auto row = std::make_shared<PickerRow>(Rect { 0, y, m_pane->bounds().width(), kRowHeight }, text, caption);
        row->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&) { action(); });
        m_pane->contentView().addSubview(row);
        m_rows.push_back(row);
        m_pane->setContentHeight(y + kRowHeight);
    }
    void addNote(const std::string& text) {
        auto note = Label::make({ 20, 120, view()->bounds().width() - 40, 60 });
        note->setNumberOfLines(0);
        note->setTextAlignment(TextAlignment::Center);
        note->setTextColor(Color::white(0.45));
        note->setText(text);
        view()->addSubview(note);
    }

public:
    View* revealRow(size_t index) {
        if (index >= m_rows.size()) {
            return nullptr;
        }
        // m_pane is set by now, because a row exists only after addRow has made the pane.
        m_pane->scrollToVisible(m_rows[index]->frame());
        return m_rows[index].get();
    }

private:
    std::shared_ptr<PickerPane> m_pane;
    std::vector<std::shared_ptr<PickerRow>> m_rows;
};

class ContactListScreen : public RowsScreen {
public:
    void viewDidLoad() override {
        setTitle("通讯录");
        // The closures are stored in controls that belong to this screen, so a strong pointer
        // would form a cycle and keep the screen alive. The picker is looked up at each tap, and a
        // tap does nothing once the screen is gone.
        std::weak_ptr<Responder> weak = weak_from_this();
        auto picker = [weak]() -> PeoplePickerController* {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            return self ? pickerOf(*self) : nullptr;
        };
        navigationItem().setRightBarButtonItem(
            BarButtonItem::makeWithSystemItem(BarButtonSystemItem::Cancel, [picker](BarButtonItem&) {
                if (auto* p = picker()) {
                    p->cancel();
                }
            }));
        auto* p = picker();
        if (!p || p->contacts().empty()) {
            addNote("没有联系人");
            return;
        }
        for (size_t i = 0; i < p->contacts().size(); ++i) {
            addRow(p->contacts()[i].displayName(), {}, [picker, i] {
                if (auto* pp = picker()) {
                    pp->openContact(i);
                }
            });
        }
    }
};

class ContactDetailScreen : public RowsScreen {
public:
    explicit ContactDetailScreen(size_t index) : m_index(index) {}
    size_t contactIndex() const { return m_index; }

    void viewDidLoad() override {
        std::weak_ptr<Responder> weak = weak_from_this();
        auto* p = pickerOf(*this);
        if (!p || m_index >= p->contacts().size()) {
            return;
        }
        const Contact& contact = p->contacts()[m_index];
        setTitle(contact.displayName());
        if (contact.phones.empty()) {
            addNote("没有电话号码");
        }
        for (const auto& phone : contact.phones) {
            // The closure takes copies and names the phone by identifier, so the choice does not
            // depend on the row's position.
            const size_t index = m_index;
            const int64_t identifier = phone.identifier;
            addRow(phone.value, phone.label, [weak, index, identifier] {
                auto self = std::static_pointer_cast<ViewController>(weak.lock());
                if (auto* pp = self ? pickerOf(*self) : nullptr) {
                    pp->choosePhone(index, identifier);
                }
            });
        }
    }

private:
    size_t m_index;
};

} // namespace

std::shared_ptr<PeoplePickerController> PeoplePickerController::make() {
    return std::make_shared<PeoplePickerController>();
}

PeoplePickerController::PeoplePickerController() = default;

void PeoplePickerController::viewDidLoad() {
    NavigationController::viewDidLoad();
    // The contacts must be in place before the list screen loads, since it builds its rows from
    // them.
    m_contacts = AddressBook::loadAllContacts();
    setViewControllers({ std::make_shared<ContactListScreen>() }, false);
}

bool PeoplePickerController::openContact(size_t index, bool animated) {
    // Loading the view fills m_contacts; without it, a call made before the picker is shown would
    // find no contacts and fail.
    loadViewIfNeeded();
    if (index >= m_contacts.size()) {
        return false;
    }
    if (auto* list = dynamic_cast<ContactListScreen*>(topViewController())) {
        list->revealRow(index);
    }
    // A contact that is already open counts as success and is not pushed a second time.
    if (auto* detail = dynamic_cast<ContactDetailScreen*>(topViewController());
        detail && detail->contactIndex() == index) {
        return true;
    }
    // Leaves just the list below the new screen, so going from contact 2 to contact 5 does not
    // stack two detail screens.
    popToRootViewController(false);
    pushViewController(std::make_shared<ContactDetailScreen>(index), animated);
    return true;
}

bool PeoplePickerController::choosePhone(size_t contactIndex, int64_t identifier) {
    loadViewIfNeeded();
    // An index out of range or an identifier the contact does not have ends the call before the
    // delegate hears of it.
    if (contactIndex >= m_contacts.size() || !m_contacts[contactIndex].phoneWithIdentifier(identifier)) {
        return false;
    }
    // Keeps the picker alive to the end of the call, because the delegate may dismiss it and drop
    // the last reference.
    auto self = sharedController();
    const Contact person = m_contacts[contactIndex];
    if (auto delegate = m_delegate.lock()) {
        delegate->didSelectPerson(*this, person, ContactProperty::Phone, identifier);
    }
    // The delegate usually dismisses the picker itself; when it did not, the picker goes.
    if (presentingViewController() && !isBeingDismissed()) {
        dismissViewController(true);
    }
    return true;
}

View* PeoplePickerController::rowForContact(size_t index) const {
    auto* list = dynamic_cast<ContactListScreen*>(topViewController());
    // Looking a row up also scrolls the list, although the method is const.
    return list ? list->revealRow(index) : nullptr;
}

View* PeoplePickerController::rowForPhone(size_t position) const {
    auto* detail = dynamic_cast<ContactDetailScreen*>(topViewController());
    return detail ? detail->revealRow(position) : nullptr;
}

bool PeoplePickerController::cancel() {
    // Held because the dismissal comes first here and could release the picker before didCancel
    // receives it.
    auto self = sharedController();
    dismissViewController(true);
    if (auto delegate = m_delegate.lock()) {
        delegate->didCancel(*this);
    }
    return true;
}

} // namespace ui
