/*
 * Runs the image picker, the readers of the contact files and the people picker against real files
 * in the test program's home. Those files are removed before and after each test, so a picker
 * finds what the test wrote and nothing else. Pickers are presented from a plain screen and
 * operated through the driver, while small delegates record what is handed back and decide whether
 * to close the picker themselves. The contact tests write vCard or JSON text and compare what is
 * read from it, then look at memory use, access permission and the log lines for paths that hold
 * no regular file.
 */
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AddressBook.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/PeoplePickerController.h"
#include "tests/support/AllocationMeter.h"
#include "tests/ui_ctl/ControllerFixture.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

// Pictures, the camera folder and the contact files live in the test program's home.
class PickerTest : public uitest::ControllerFixture {
protected:
    // The base goes first because it provides the window. The home is cleared here as well as at
    // the end, in case a run that was cut short left files behind.
    void SetUp() override {
        ControllerFixture::SetUp();
        screen = ViewController::make();
        window->setRootViewController(screen);
        clearHome();
    }
    void TearDown() override {
        clearHome();
        ControllerFixture::TearDown();
    }
    static void clearHome() {
        const std::string home = fnd::Paths::homeDirectory();
        for (const char* name : { "Pictures", "Camera", "contacts.vcf", "contacts.json", "addressbook.json" }) {
            // With an error code the removal does not throw, so a failure here is passed over.
            // remove_all handles the two folders and the three files alike, and a name that does
            // not exist is no error.
            std::error_code ignored;
            fs::remove_all(home + "/" + name, ignored);
        }
    }
    // A picture of the size whose left half is red and right half blue.
    static void writePicture(const std::string& path, int width, int height) {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = width;
        bitmap->height = height;
        // Four bytes a pixel, rows without padding. The resize fills them with zeros, so the loop
        // can leave the green byte alone.
        bitmap->pixels.resize(static_cast<size_t>(width * height * 4));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Row by row from the top: in a picture 300 wide, the pixel at x 10, y 1 starts at
                // byte (300 + 10) * 4 = 1240.
                uint8_t* p = &bitmap->pixels[static_cast<size_t>((y * width + x) * 4)];
                // The halves meet at width / 2. At a width of 300, columns 0 to 149 are red and
                // 150 to 299 blue, which lets a test tell from one pixel where a crop was taken.
                p[0] = x < width / 2 ? 255 : 0;
                p[2] = x < width / 2 ? 0 : 255;
                p[3] = 255;
            }
        }
        // The folder is made along with the file. For the camera this matters in itself, since its
        // folder is what makes the source available.
        fs::create_directories(fs::path(path).parent_path());
        auto png = Image::withBitmap(bitmap, 1)->pngData();
        // A failed ASSERT leaves only this helper; the calling test goes on and fails later for
        // want of the file.
        ASSERT_TRUE(png.has_value());
        fwtest::writeFile(path, std::string(png->begin(), png->end()));
    }
    static std::array<uint8_t, 4> pixel(const Image& image, int x, int y) {
        // Reads the bitmap directly, without checking x and y, so callers must stay inside the
        // picture.
        const Bitmap& b = *image.bitmap();
        const uint8_t* p = &b.pixels[static_cast<size_t>((y * b.width + x) * 4)];
        return { p[0], p[1], p[2], p[3] };
    }

    std::shared_ptr<ViewController> screen;
};

// Keeps a copy of every pick and, unless told otherwise, closes the picker from inside the
// callback. It has no cancel method, which the cancelling test makes use of.
struct PickDelegate : ImagePickerControllerDelegate {
    std::vector<ImagePickerInfo> picks;
    bool dismissOnPick { true };
    void didFinishPickingMedia(ImagePickerController& picker, const ImagePickerInfo& info) override {
        picks.push_back(info);
        if (dismissOnPick) {
            picker.dismissViewController(true);
        }
    }
};

// Writes each selection as "name identifier value" in one string, so a single comparison covers
// the person, the phone chosen and its number.
struct PersonDelegate : PeoplePickerControllerDelegate {
    std::vector<std::string> calls;
    bool dismissOnSelect { true };
    void didSelectPerson(PeoplePickerController& picker, const Contact& person, ContactProperty property,
                         int64_t identifier) override {
        // The lookup can yield null; the record then shows "?" instead of a number, as it does for
        // a property other than a phone.
        const ContactValue* phone = person.phoneWithIdentifier(identifier);
        calls.push_back(person.displayName() + " " + std::to_string(identifier) + " " +
                        (property == ContactProperty::Phone && phone ? phone->value : "?"));
        if (dismissOnSelect) {
            // Closes the picker by way of the controller that presents it, where the image
            // delegate asks the picker itself.
            picker.presentingViewController()->dismissViewController(true);
        }
    }
    void didCancel(PeoplePickerController& picker) override {
        // Notes whether the picker was already on its way out when the delegate heard of the
        // cancel.
        calls.push_back(std::string("cancel ") + (picker.isBeingDismissed() ? "while leaving" : "still shown"));
    }
};

} // namespace

// Picks once without editing and once with it, and checks the picture handed over each time along
// with who closes the picker.
TEST_F(PickerTest, TheLibraryHandsBackTheOriginalOrTheChosenSquare) {
    const std::string dir = ImagePickerController::libraryDirectory();
    writePicture(dir + "/a.png", 300, 200);
    writePicture(dir + "/b.png", 100, 100);
    // Lies in the same folder and must not turn up among the image paths.
    fwtest::writeFile(dir + "/notes.txt", "not a picture");
    auto delegate = std::make_shared<PickDelegate>();

    auto picker = ImagePickerController::make();
    picker->setDelegate(delegate);
    delegate->dismissOnPick = false;
    screen->presentViewController(picker, true);
    driver.advance(kPresentTransitionSeconds);
    // The paths come in name order, and the index given to pickImage counts along them: 1 is
    // b.png, 0 is a.png.
    EXPECT_EQ(picker->imagePaths(), (std::vector<std::string> { dir + "/a.png", dir + "/b.png" }));
    EXPECT_EQ(driver.topControllerTitle(), "照片");
    ASSERT_TRUE(driver.pickImage(1)) << driver.lastError();
    ASSERT_EQ(delegate->picks.size(), 1u);
    EXPECT_EQ(delegate->picks[0].mediaType, kMediaTypeImage);
    EXPECT_EQ(delegate->picks[0].originalImage->size(), (Size { 100, 100 }));
    EXPECT_EQ(delegate->picks[0].editedImage, nullptr) << "no editing, no edited picture";
    EXPECT_EQ(screen->presentedViewController(), picker.get()) << "the picker waits for its delegate to close it";
    // The delegate left this picker open, and a controller that already presents refuses another,
    // so it is closed by hand before the next one.
    picker->dismissViewController(false);

    auto editing = ImagePickerController::make();
    editing->setDelegate(delegate);
    editing->setAllowsEditing(true);
    delegate->dismissOnPick = true;
    screen->presentViewController(editing, false);
    ASSERT_TRUE(driver.pickImage(0)) << driver.lastError();
    ASSERT_EQ(delegate->picks.size(), 2u);
    const ImagePickerInfo& info = delegate->picks[1];
    EXPECT_EQ(info.originalImage->size(), (Size { 300, 200 }));
    ASSERT_NE(info.editedImage, nullptr);
    EXPECT_EQ(info.editedImage->size(), (Size { 200, 200 }));
    // The largest square centred in 300 by 200 has a side of 200 and starts at (300 - 200) / 2 =
    // 50, with nothing cut at the top.
    EXPECT_EQ(info.cropRect, Rect(50, 0, 200, 200));
    // Column 10 of the crop is column 60 of the original, left of the middle at 150 and so red.
    // Column 190 is column 240 and blue. A crop that was shifted too far or scaled wrongly could
    // still have the right size.
    EXPECT_EQ(pixel(*info.editedImage, 10, 100), (std::array<uint8_t, 4> { 255, 0, 0, 255 }));
    EXPECT_EQ(pixel(*info.editedImage, 190, 100), (std::array<uint8_t, 4> { 0, 0, 255, 255 }));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// Picks the last of thirty pictures, which the driver has to reach, and then leaves a second
// picker through cancel.
TEST_F(PickerTest, CancellingClosesThePickerAndManyPicturesScroll) {
    const std::string dir = ImagePickerController::libraryDirectory();
    for (int i = 0; i < 30; ++i) {
        // Two digits keep name order and number order the same; without the zero, p10 would sort
        // before p2 and index 29 would not be p29.
        writePicture(dir + fnd::stringFormat("/p%02d.png", i), 8, 8);
    }
    auto delegate = std::make_shared<PickDelegate>();
    auto picker = ImagePickerController::make();
    picker->setDelegate(delegate);
    screen->presentViewController(picker, false);
    ASSERT_TRUE(driver.pickImage(29)) << driver.lastError();
    ASSERT_EQ(delegate->picks.size(), 1u);
    EXPECT_EQ(delegate->picks[0].sourcePath, dir + "/p29.png");
    // The delegate closed the picker during the pick above, so there is none left to act on.
    EXPECT_FALSE(driver.pickImage(0)) << "the picker is gone";

    auto again = ImagePickerController::make();
    again->setDelegate(delegate);
    screen->presentViewController(again, false);
    ASSERT_TRUE(driver.cancelImagePicker());
    EXPECT_EQ(screen->presentedViewController(), nullptr)
        << "a delegate without didCancel lets the picker close itself";
    // Cancelling must not count as a pick, so the delegate still has the one from before.
    EXPECT_EQ(delegate->picks.size(), 1u);
}

// Availability of the camera hangs on its folder. The test asks before the folder exists, where
// the source is refused, and again after a picture has been written into it.
TEST_F(PickerTest, TheCameraIsThereOnlyWithItsFolder) {
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    auto picker = ImagePickerController::make();
    fnd::LogCapture capture;
    // The refused change is logged and leaves the earlier source in place, so the picker stays
    // usable.
    picker->setSourceType(ImagePickerSourceType::Camera);
    EXPECT_EQ(picker->sourceType(), ImagePickerSourceType::PhotoLibrary) << "the library stays";
    EXPECT_TRUE(capture.contains("not available"));

    writePicture(ImagePickerController::cameraDirectory() + "/shot.png", 40, 30);
    ASSERT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    // The same picker object now accepts what it refused before, so availability is looked up at
    // each call.
    picker->setSourceType(ImagePickerSourceType::Camera);
    auto delegate = std::make_shared<PickDelegate>();
    picker->setDelegate(delegate);
    screen->presentViewController(picker, false);
    EXPECT_TRUE(picker->isNavigationBarHidden());
    ASSERT_TRUE(driver.pickImage(0)) << driver.lastError();
    ASSERT_EQ(delegate->picks.size(), 1u);
    EXPECT_EQ(delegate->picks[0].originalImage->size(), (Size { 40, 30 }));
}

// Three cards with the variations the reader has to cope with, read from one text, and then a text
// that holds no card.
TEST_F(PickerTest, VCardsAreReadWithTheirFoldsEscapesAndEncodings) {
    // The first card has a grouped TEL line folded onto a second line. The second writes its names
    // in quoted-printable, with a soft break inside a character, gives its type as a bare word and
    // puts "tel:" before the number. The third has an escaped comma in FN, no N line and a phone
    // without any type.
    const std::string text = "BEGIN:VCARD\r\n"
                             "VERSION:3.0\r\n"
                             "N:张;三;;;\r\n"
                             "TEL;TYPE=CELL:138-0013-8000\r\n"
                             "item1.TEL;type=HOME;type=pref:010-1234\r\n"
                             " 5678\r\n"
                             "BDAY:1990-01-02\r\n"
                             "END:VCARD\r\n"
                             "BEGIN:VCARD\r\n"
                             "VERSION:2.1\r\n"
                             "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E;=E5=9B=\r\n"
                             "=9B\r\n"
                             "TEL;WORK:tel:+86 21 5555\r\n"
                             "END:VCARD\r\n"
                             "BEGIN:VCARD\r\n"
                             "FN:Smith\\, John\r\n"
                             "TEL:139\r\n"
                             "END:VCARD\r\n";
    // The second argument is the record id of the first card.
    auto contacts = AddressBook::parseVCards(text, 7);
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].recordId, 7);
    EXPECT_EQ(contacts[0].displayName(), "张三");
    EXPECT_EQ(contacts[0].birthday, "1990-01-02");
    ASSERT_EQ(contacts[0].phones.size(), 2u);
    EXPECT_EQ(contacts[0].phones[0].label, "mobile");
    EXPECT_EQ(contacts[0].phones[1].label, "home");
    // The space that marks the fold is dropped, so "010-1234" and "5678" join without a gap.
    EXPECT_EQ(contacts[0].phones[1].value, "010-12345678");
    // Phones are numbered from 0 within their contact, so the second one is 1.
    EXPECT_EQ(contacts[0].phones[1].identifier, 1);
    EXPECT_EQ(contacts[1].displayName(), "李四");
    // Just the "tel:" in front is removed; the spaces inside the number stay.
    EXPECT_EQ(contacts[1].phones[0].value, "+86 21 5555");
    EXPECT_EQ(contacts[1].phones[0].label, "work");
    EXPECT_EQ(contacts[2].displayName(), "Smith, John");
    EXPECT_EQ(contacts[2].phones[0].label, "other");
    // An END without a BEGIN before it must not produce an empty contact.
    EXPECT_TRUE(AddressBook::parseVCards("no cards here\nEND:VCARD\n").empty());
}

// A value folded over many lines is read in one pass: each fold used to read the whole
// line so far again, so this card (2 MiB in 200,000 folds) took many minutes.
TEST_F(PickerTest, AValueFoldedOverManyLinesIsReadInOnePass) {
    std::string card = "BEGIN:VCARD\r\nFN:x";
    std::string expected = "x";
    for (int i = 0; i < 200000; ++i) {
        // Each fold is a line break and one space before ten digits. The space belongs to the
        // fold, so the expected value has the digits alone.
        card += "\r\n 0123456789";
        expected += "0123456789";
    }
    card += "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E;=\r\n";
    std::string given;
    for (int i = 0; i < 100000; ++i) {
        card += "=E5=9B=9B=\r\n"; // soft breaks, each continuing the value
        given += "四";
    }
    // The last soft break still asks for another line. The empty one written here answers it, so
    // END:VCARD is not swallowed by the name.
    card += "\r\nEND:VCARD\r\n";
    auto contacts = AddressBook::parseVCards(card);
    ASSERT_EQ(contacts.size(), 2u);
    // Compared with EXPECT_TRUE so that a failure prints a length and not two strings of about two
    // million characters.
    EXPECT_TRUE(contacts[0].firstName == expected) << contacts[0].firstName.size();
    EXPECT_EQ(contacts[1].lastName, "李");
    EXPECT_TRUE(contacts[1].firstName == given) << contacts[1].firstName.size();

    // Only the parameters make a line quoted-printable, not its value.
    auto plain = AddressBook::parseVCards("BEGIN:VCARD\nFN:QUOTED-PRINTABLE sum a=\nTEL:1\nEND:VCARD\n");
    // The value ends in "=", which in a quoted-printable line would join the next one. The TEL
    // line would then become part of the name, so the phone count below shows that it did not.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].firstName, "QUOTED-PRINTABLE sum a=");
    ASSERT_EQ(plain[0].phones.size(), 1u);
}

// The contacts of a large file are taken out of the parsed tree, not copied beside it.
TEST_F(PickerTest, LoadingTheContactsFileKeepsNoSecondCopyOfThem) {
    // Each of the 2000 entries carries four texts of 200 characters, over 1.6 million in all, so
    // the texts outweigh the bookkeeping around them and an extra copy stands out in the peak.
    std::string json = "[";
    for (int i = 0; i < 2000; ++i) {
        json += std::string(i ? "," : "") + R"({"firstName": ")" + std::string(200, 'a') + R"(", "lastName": ")" +
                std::string(200, 'b') + R"(", "phones": [")" + std::string(200, '1') +
                R"(", {"label": "home", "value": ")" + std::string(200, '2') + R"("}]})";
    }
    json += "]";
    fwtest::writeFile(AddressBook::jsonPath(), json);
    // The peak of parsing alone is the measure for the peak of loading. Each has its own meter in
    // its own block, and the parsed tree is gone before loading begins.
    size_t parsing = 0;
    {
        fwtest::AllocationMeter meter;
        auto tree = fnd::parseJson(json);
        parsing = meter.peakBytes();
    }
    size_t loading = 0;
    // Declared outside the block because the contents are checked after the meter has gone.
    std::vector<Contact> contacts;
    {
        fwtest::AllocationMeter meter;
        contacts = AddressBook::loadAllContacts();
        loading = meter.peakBytes();
    }
    // Checked first, since a load that read little or nothing would pass any limit on memory.
    ASSERT_EQ(contacts.size(), 2000u);
    EXPECT_EQ(contacts[1999].phones[1].value, std::string(200, '2'));
    // Where allocations cannot be measured the test still checks the contents.
    if (fwtest::AllocationMeter::available()) {
        // Reading the file adds its text (the same size again); a copy of the contacts
        // would add as much once more.
        EXPECT_LT(loading, parsing + json.size() + json.size() / 2);
    }
}

// contacts.json is read entry by entry as the parser meets them; what it yields must be
// what a reader of the whole tree makes of the same text.
TEST_F(PickerTest, TheContactsFileReadsAsOneJsonValue) {
    // Turns contacts into one line: "id:first,last,birthday," and then "identifier label=value;"
    // for each phone without the gap, with " | " between contacts. An entry with only the first
    // name A and id 3 becomes "3:A,,,".
    auto describe = [](const std::vector<Contact>& contacts) {
        std::string out;
        for (const auto& c : contacts) {
            out += (out.empty() ? "" : " | ") + std::to_string(c.recordId) + ":" + c.firstName + "," + c.lastName +
                   "," + c.birthday + ",";
            for (const auto& p : c.phones) {
                out += std::to_string(p.identifier) + p.label + "=" + p.value + ";";
            }
        }
        return out;
    };
    // 600 levels must be turned down and 100 accepted, so the reader's limit has to lie between
    // the two.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    // Array elements that are no objects are skipped and use up no record id: in the first row the
    // two empty objects get 1 and 2, and A gets 3. Phones work alike, except that an object whose
    // value is no text stays as an empty phone. A phone without a label, or with an empty one,
    // becomes "mobile". A later "phones" or "contacts" replaces the earlier one even when it is of
    // the wrong kind, which leaves nothing.
    const std::pair<std::string, std::string> cases[] = {
        { R"([{}, {}, 5, "x", [], null, {"firstName": "A"}])", "1:,,, | 2:,,, | 3:A,,," },
        // The last of two equal names counts; a value of another kind is no text.
        { R"([{"firstName": "A", "firstName": "B", "lastName": 7, "birthday": {"y": "1990"}, "phones": ["1"],)"
          R"( "phones": ["2", 3, {"value": "4"}, {"label": "home", "value": "5", "label": "work"},)"
          R"( {"label": "", "value": [6]}, ["7"]]}])",
          "1:B,,,0mobile=2;1mobile=4;2work=5;3mobile=;" },
        { R"([{"phones": "1"}, {"phones": ["1"], "phones": {"value": "2"}}])", "1:,,, | 2:,,," },
        // Names that belong to an entry count only at its own level.
        { R"([{"phones": [{"label": "home", "value": "1", "firstName": "no"}], "x": {"firstName": "no"}}])",
          "1:,,,0home=1;" },
        { R"({"contacts": [{"firstName": "X"}], "other": [{"firstName": "Y"}]})", "1:X,,," },
        { R"({"contacts": [{"firstName": "X"}], "contacts": [{"firstName": "Z"}, {}]})", "1:Z,,, | 2:,,," },
        { R"({"contacts": [{"firstName": "X"}], "contacts": {"firstName": "Z"}})", "" },
        { R"({"people": [{"firstName": "X"}], "x": {"contacts": [{}]}})", "" },
        { R"([[{"firstName": "X"}]])", "" },
        { R"("x")", "" },
        { "[{\"birthday\": \"1990-01-02\", \"x\": " + nested + "}]", "1:,,1990-01-02," },
        // Texts that are no JSON, or nest too deep for the platform's reader, add nothing.
        { R"([{"firstName": "A"})", "" },
        { R"([{}] x)", "" },
        { std::string("[{}]\0[{}]", 9), "" },
        { "[{\"x\": " + deep + "}]", "" },
    };
    for (const auto& [json, expected] : cases) {
        // The deeply nested texts are long, so the trace shows just their beginning.
        SCOPED_TRACE(json.substr(0, 200));
        // Overwrites the file of the row before. No vCard file exists at this point, so the ids
        // start at 1.
        fwtest::writeFile(AddressBook::jsonPath(), json);
        EXPECT_EQ(describe(AddressBook::loadAllContacts()), expected);
    }

    // Record ids go on from the vCard file's.
    fwtest::writeFile(AddressBook::vCardPath(), "BEGIN:VCARD\nN:Smith;John\nEND:VCARD\n");
    fwtest::writeFile(AddressBook::jsonPath(), R"([{"firstName": "A"}, {"lastName": "B"}])");
    // The card takes id 1, and the two JSON entries continue with 2 and 3.
    EXPECT_EQ(describe(AddressBook::loadAllContacts()), "1:John,Smith,, | 2:A,,, | 3:,B,,");
}

// Three pickers in turn: the delegate closes the first, the second closes itself after a
// selection, and the third is cancelled.
TEST_F(PickerTest, ThePeoplePickerHandsBackThePhoneValueChosen) {
    fwtest::writeFile(AddressBook::vCardPath(), "BEGIN:VCARD\nN:张;三\nTEL;TYPE=CELL:138-0013-8000\n"
                                                "TEL;TYPE=HOME:010-12345678\nEND:VCARD\n");
    // One contact gives its phone as a plain string and the other as an object with a label; both
    // forms must be offered by the picker.
    fwtest::writeFile(AddressBook::jsonPath(),
                      R"({"contacts": [{"firstName": "四", "lastName": "李", "phones": ["13900001111"]},)"
                      R"( {"firstName": "John", "lastName": "Smith", "phones": [{"label": "work", "value": "1"}]}]})");
    auto delegate = std::make_shared<PersonDelegate>();

    auto picker = PeoplePickerController::make();
    picker->setPeoplePickerDelegate(delegate);
    screen->presentViewController(picker, true);
    driver.advance(kPresentTransitionSeconds);
    // The vCard contact comes first and the two from JSON follow, so index 2 is John Smith. His
    // name is shown first name first with a space, while the Chinese names are shown family name
    // first without one.
    ASSERT_EQ(picker->contacts().size(), 3u);
    EXPECT_EQ(picker->contacts()[2].displayName(), "John Smith");
    EXPECT_EQ(driver.topControllerTitle(), "通讯录");
    // The 1 selects the second phone, and the delegate gets the matching identifier and number.
    ASSERT_TRUE(driver.pickPerson("张三", 1)) << driver.lastError();
    EXPECT_EQ(delegate->calls, (std::vector<std::string> { "张三 1 010-12345678" }));
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // A delegate that does not close the picker: it closes itself.
    delegate->dismissOnSelect = false;
    auto second = PeoplePickerController::make();
    second->setPeoplePickerDelegate(delegate);
    screen->presentViewController(second, false);
    ASSERT_TRUE(driver.pickPerson("李四", 0)) << driver.lastError();
    // The number came from a plain string in the JSON file and has identifier 0 as the contact's
    // first phone.
    EXPECT_EQ(delegate->calls.back(), "李四 0 13900001111");
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // Nobody has this name and the picker has closed, so the driver must report failure.
    EXPECT_FALSE(driver.pickPerson("王五", 0));

    auto third = PeoplePickerController::make();
    third->setPeoplePickerDelegate(delegate);
    screen->presentViewController(third, false);
    ASSERT_TRUE(driver.cancelPeoplePicker()) << driver.lastError();
    // The picker starts to leave before it tells its delegate, so a delegate must not expect it to
    // be still fully shown.
    EXPECT_EQ(delegate->calls.back(), "cancel while leaving");
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// Goes through the states of the permission: not asked, granted, refused, asked again after a
// refusal, and a settings file that cannot be read.
TEST_F(PickerTest, AccessToTheContactsFollowsTheStoredAnswer) {
    fwtest::writeFile(AddressBook::jsonPath(), R"([{"firstName": "三", "lastName": "张", "phones": ["1"]}])");
    EXPECT_EQ(AddressBook::authorizationStatus(), AddressBookAuthorization::NotDetermined);
    EXPECT_TRUE(AddressBook::contacts().empty()) << "nothing before the user allows it";
    // loadAllContacts reads the files whatever the permission says; contacts is the call that
    // respects it. The pair shows that the empty list above is due to the permission and not to a
    // missing file.
    EXPECT_EQ(AddressBook::loadAllContacts().size(), 1u);

    // Optional, so that "no answer yet" can be told from a refusal.
    std::optional<bool> granted;
    AddressBook::requestAccess([&](bool ok, std::optional<fnd::Error> error) {
        granted = ok;
        EXPECT_FALSE(error.has_value());
    });
    EXPECT_FALSE(granted.has_value()) << "the answer comes on a later turn of the main loop";
    driver.settle();
    EXPECT_EQ(granted, true);
    EXPECT_EQ(AddressBook::authorizationStatus(), AddressBookAuthorization::Authorized);
    EXPECT_EQ(AddressBook::contacts().size(), 1u);

    // Sets the status back to undecided and makes the next answer a refusal, so the request below
    // is really asked.
    driver.setContactsAccess(AddressBookAuthorization::NotDetermined, false);
    std::optional<fnd::Error> refusal;
    AddressBook::requestAccess([&](bool ok, std::optional<fnd::Error> error) {
        granted = ok;
        refusal = error;
    });
    driver.settle();
    EXPECT_EQ(granted, false);
    EXPECT_ERROR(refusal, kAddressBookErrorDomain, static_cast<int>(AddressBookError::AccessDenied));
    EXPECT_EQ(AddressBook::authorizationStatus(), AddressBookAuthorization::Denied) << "the answer is kept";
    EXPECT_TRUE(AddressBook::contacts().empty());

    // The prepared answer is now yes, yet the stored refusal decides, so granted stays false.
    AddressBook::setAccessAnswer(true);
    AddressBook::requestAccess([&](bool ok, std::optional<fnd::Error>) { granted = ok; });
    driver.settle();
    EXPECT_EQ(granted, false) << "a denied status is not asked again";

    fwtest::writeFile(AddressBook::settingsPath(), "not json");
    fnd::LogCapture capture;
    // Settings that cannot be parsed count as a question not yet answered, and the log says so.
    EXPECT_EQ(AddressBook::authorizationStatus(), AddressBookAuthorization::NotDetermined);
    EXPECT_TRUE(capture.contains("not a JSON object"));
}

// The address book's files are read at every question (the permission several times in a
// launch): one that is no regular file is told in one line naming it and why, however often
// it is read, and told again when it comes back after it was put right. Before, each read
// told it again, addressbook.json two or three times in a run.
TEST_F(PickerTest, AFileOfTheAddressBookThatIsNoFileIsToldOnce) {
    // Every path is tried with every kind of thing that is no regular file.
    for (const std::string& path : { AddressBook::settingsPath(), AddressBook::vCardPath(), AddressBook::jsonPath() }) {
        for (const auto kind : fwtest::kNotAFile) {
            // Removes what the last round left, since a second bad path would add log lines of its
            // own and upset the counts.
            clearHome();
            const std::string why = fwtest::makeNotAFile(path, kind);
            SCOPED_TRACE(path + ": " + why);
            fnd::LogCapture told;
            // The status reads the settings file and the load reads the two contact files, so
            // whichever path is bad is read several times over the three rounds.
            auto readOften = [] {
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(AddressBook::authorizationStatus(), AddressBookAuthorization::NotDetermined);
                    EXPECT_TRUE(AddressBook::loadAllContacts().empty());
                }
            };
            readOften();
            // An ASSERT, because the first line is read right after it.
            ASSERT_EQ(told.lines().size(), 1u) << testing::PrintToString(told.lines());
            EXPECT_NE(told.lines()[0].find(path), std::string::npos) << told.lines()[0];
            EXPECT_NE(told.lines()[0].find(why), std::string::npos) << told.lines()[0];
            fs::remove(path);
            // Reading while the path is missing must log nothing, and it is what ends the first
            // report. Once the bad thing is back it counts as new, which makes 2 lines in the end.
            readOften();
            fwtest::makeNotAFile(path, kind);
            readOften();
            EXPECT_EQ(told.lines().size(), 2u) << testing::PrintToString(told.lines());
        }
    }
}
