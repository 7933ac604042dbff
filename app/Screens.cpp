/*
 * Ties screen class names to the classes themselves, so that a screen can be made from a string
 * and given text values. registerScreens() hands ui::ViewControllerRegistry one entry after
 * another: a name, the class to make and, for some classes, a list pairing a value's name with a
 * setter. main calls it once, before installScreens() and the launch, so the entries are in place
 * before a script's first step runs. The plain form takes the class as template argument and its
 * member functions as they are; the web viewer goes through a factory instead, with setters that
 * opening() or a lambda brings into the registry's general form.
 */
#include "app/Screens.h"

#include "core/KQAdvtImgViewController.h"
#include "core/KQGuideViewController.h"
#include "core/KQIpPortViewController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/home/KQHome1ViewController.h"
#include "screens/home/KQRecordListViewController.h"
#include "screens/home/RegistrationViewController.h"
#include "screens/unlinked/KQActiveController.h"
#include "screens/unlinked/KQExchangeNextViewController.h"
#include "screens/unlinked/KQExchangeTwoViewController.h"
#include "screens/unlinked/KQExchangeViewController.h"
#include "screens/unlinked/KQFlowStockNewController.h"
#include "screens/unlinked/KQFlowPresentNewController.h"
#include "screens/unlinked/KQFlowPresentViewController.h"
#include "screens/unlinked/KQFlowStockTwoViewController.h"
#include "screens/unlinked/KQHongbaoViewController.h"
#include "screens/unlinked/KQReceiveViewController.h"
#include "screens/unlinked/KQNewExchangeViewController.h"
#include "screens/unlinked/KQLocationViewController.h"
#include "screens/unlinked/KQMeNewViewController.h"
#include "screens/unlinked/KQQuestionViewController.h"
#include "screens/unlinked/KQflowExchangeNewController.h"
#include "screens/unlinked/KQflowToLbController.h"
#include "screens/unlinked/KQbillViewController.h"
#include "screens/unlinked/KQpresentNextViewController.h"
#include "screens/unlinked/KQpresentTwoViewController.h"
#include "screens/account/KQAboutViewController.h"
#include "screens/gifts/KQMessageViewController.h"
#include "screens/gifts/KQRedgiftViewController.h"
#include "screens/gifts/KQactiveNewController.h"
#include "screens/account/KQAccountSecController.h"
#include "screens/account/KQForgetPasswordViewController.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "screens/account/KQProfileSetViewController.h"
#include "screens/account/KQProfileViewController.h"
#include "screens/account/KQQuestionScrollViewController.h"
#include "screens/account/KQRegisterViewController.h"
#include "screens/wallet/KQChongzhiController.h"
#include "screens/wallet/KQDuihuanController.h"
#include "screens/wallet/KQVeltharsViewController.h"
#include "screens/wallet/KQzhuanzengController.h"

namespace {

// An opening value set by a screen's text setter.
template <class T>
ui::ViewControllerRegistry::Setter opening(void (T::*setter)(std::string)) {
    // The lambda keeps only the member pointer and gets the screen at each call, so one setter
    // serves every screen made of that class. static_cast does not check what the screen really
    // is: the result must be listed only with a factory that makes a T (or a class derived from
    // it), else the setter would run on an object of another type. The text is copied, since the
    // setter takes its string by value.
    return [setter](ui::ViewController& screen, const std::string& value) { (static_cast<T&>(screen).*setter)(value); };
}

} // namespace

// Each library of screens adds its classes here, one line each, with the values an opener
// sets on a new screen (the script step "push CLASS NAME=VALUE ..."):
//     ui::ViewControllerRegistry::registerClass<KQSomeViewController>("KQSomeViewController");
void registerScreens() {
    // The string and the template argument are written separately and the compiler does not
    // compare them. A class that is renamed needs both changed, and scripts that push it by the
    // old name need the new one.
    ui::ViewControllerRegistry::registerClass<KQGuideViewController>("KQGuideViewController");
    ui::ViewControllerRegistry::registerClass<KQAdvtImgViewController>("KQAdvtImgViewController");
    ui::ViewControllerRegistry::registerClass<KQIpPortViewController>("KQIpPortViewController");
    // The quoted names are what a script writes before the equals sign, for example "push
    // KQExchangeViewController flowId=12 flowRemain=300". They are plain strings, so "flowVolumn"
    // has to be written in a script exactly as it is here, whatever the setter behind it is
    // called.
    ui::ViewControllerRegistry::registerClass<KQExchangeViewController>(
        "KQExchangeViewController", { { "flowId", &KQExchangeViewController::setFlowId },
                                      { "flowVolumn", &KQExchangeViewController::setFlowVolumn },
                                      { "flowRemain", &KQExchangeViewController::setFlowRemain },
                                      { "veltharRemain", &KQExchangeViewController::setVeltharRemain } });
    // Value names belong to the class they are listed with: flowNum here reaches this class's
    // setFlowNum, while the flowNum of KQpresentNextViewController further down reaches that
    // class's own setter.
    ui::ViewControllerRegistry::registerClass<KQExchangeNextViewController>(
        "KQExchangeNextViewController", { { "flowNum", &KQExchangeNextViewController::setFlowNum },
                                          { "liuliangNum", &KQExchangeNextViewController::setLiuliangNum },
                                          { "flowBalance", &KQExchangeNextViewController::setFlowBalance },
                                          { "flowYue", &KQExchangeNextViewController::setFlowYue } });
    ui::ViewControllerRegistry::registerClass<KQbillViewController>("KQbillViewController");
    ui::ViewControllerRegistry::registerClass<KQRegisterViewController>("KQRegisterViewController");
    ui::ViewControllerRegistry::registerClass<KQForgetPasswordViewController>("KQForgetPasswordViewController");
    // The web viewer's values in the order its openers set them: the address fixes the
    // title at the moment it is set.
    ui::ViewControllerRegistry::registerClass(
        "KQPrivacydocViewController", [] { return std::make_shared<KQPrivacydocViewController>(); },
        { { "webTitle", opening<KQPrivacydocViewController>(&KQPrivacydocViewController::setWebTitle) },
          { "isHtml",
            [](ui::ViewController& screen, const std::string& value) {
                // Text becomes a bool here, which is why this value has its own lambda rather than
                // opening(). Exactly "1" and "YES" mean true; everything else, such as "yes",
                // "true" or an empty value, means false without any message.
                static_cast<KQPrivacydocViewController&>(screen).setIsHtml(value == "1" || value == "YES");
            } },
          { "url", opening<KQPrivacydocViewController>(&KQPrivacydocViewController::setUrl) } });
    // Back to the plain form. An entry without a list offers no named values, so a screen of such
    // a class starts with whatever it sets up by itself.
    ui::ViewControllerRegistry::registerClass<KQAboutViewController>("KQAboutViewController");
    ui::ViewControllerRegistry::registerClass<KQQuestionScrollViewController>("KQQuestionScrollViewController");
    ui::ViewControllerRegistry::registerClass<KQChongzhiController>("KQChongzhiController");
    ui::ViewControllerRegistry::registerClass<KQDuihuanController>("KQDuihuanController");
    ui::ViewControllerRegistry::registerClass<KQzhuanzengController>("KQzhuanzengController");
    ui::ViewControllerRegistry::registerClass<KQVeltharsViewController>("KQVeltharsViewController");
    ui::ViewControllerRegistry::registerClass<KQExchangeTwoViewController>("KQExchangeTwoViewController");
    ui::ViewControllerRegistry::registerClass<KQflowExchangeNewController>("KQflowExchangeNewController");
    ui::ViewControllerRegistry::registerClass<KQflowToLbController>("KQflowToLbController");
    ui::ViewControllerRegistry::registerClass<KQNewExchangeViewController>("KQNewExchangeViewController");
    ui::ViewControllerRegistry::registerClass<KQFlowStockTwoViewController>("KQFlowStockTwoViewController");
    ui::ViewControllerRegistry::registerClass<KQFlowStockNewController>("KQFlowStockNewController");
    ui::ViewControllerRegistry::registerClass<KQpresentTwoViewController>("KQpresentTwoViewController");
    // The setters are passed as typed member pointers, so removing or renaming one in the class
    // stops the build here, whereas a changed value name only shows when a script uses it.
    ui::ViewControllerRegistry::registerClass<KQpresentNextViewController>(
        "KQpresentNextViewController", { { "code", &KQpresentNextViewController::setCode },
                                         { "isp", &KQpresentNextViewController::setIsp },
                                         { "flowNum", &KQpresentNextViewController::setFlowNum } });
    ui::ViewControllerRegistry::registerClass<KQFlowPresentNewController>("KQFlowPresentNewController");
    ui::ViewControllerRegistry::registerClass<KQFlowPresentViewController>(
        "KQFlowPresentViewController", { { "flowId", &KQFlowPresentViewController::setFlowId } });
    ui::ViewControllerRegistry::registerClass<KQHongbaoViewController>("KQHongbaoViewController");
    ui::ViewControllerRegistry::registerClass<KQReceiveViewController>("KQReceiveViewController");
    // No header of this class's own is included above; its declaration arrives through one of the
    // other includes, so an include that looks unneeded may be what this entry depends on.
    ui::ViewControllerRegistry::registerClass<KQPresentViewController>("KQPresentViewController");
    ui::ViewControllerRegistry::registerClass<KQAccountSecController>("KQAccountSecController");
    ui::ViewControllerRegistry::registerClass<KQProfileSetViewController>("KQProfileSetViewController");
    ui::ViewControllerRegistry::registerClass<KQProfileViewController>("KQProfileViewController");
    ui::ViewControllerRegistry::registerClass<KQHome1ViewController>("KQHome1ViewController");
    ui::ViewControllerRegistry::registerClass<RegistrationViewController>("RegistrationViewController");
    // This class and the next four (up to KQBysendingHistoryViewController) also have no header of
    // their own in the list above and are declared through another include.
    // KQRecordListViewController.h is included although no class of that name is registered, so
    // check these five before taking it out.
    ui::ViewControllerRegistry::registerClass<KQFlowBalanceViewController>("KQFlowBalanceViewController");
    ui::ViewControllerRegistry::registerClass<KQLBBlalanceViewController>("KQLBBlalanceViewController");
    ui::ViewControllerRegistry::registerClass<KQRechargehistoryViewController>("KQRechargehistoryViewController");
    ui::ViewControllerRegistry::registerClass<KQHistoryViewController>("KQHistoryViewController");
    ui::ViewControllerRegistry::registerClass<KQBysendingHistoryViewController>("KQBysendingHistoryViewController");
    // Some names differ only slightly, as KQactiveNewController and KQActiveController do, and the
    // lower-case letter after KQ is part of the name. Copy the class's spelling rather than
    // evening it out.
    ui::ViewControllerRegistry::registerClass<KQactiveNewController>("KQactiveNewController");
    ui::ViewControllerRegistry::registerClass<KQRedgiftViewController>("KQRedgiftViewController");
    ui::ViewControllerRegistry::registerClass<KQMessageViewController>("KQMessageViewController");
    // A list with a single value still needs both pairs of braces: the outer ones are the list,
    // the inner ones the pair of name and setter.
    ui::ViewControllerRegistry::registerClass<KQLocationViewController>(
        "KQLocationViewController", { { "curLocation", &KQLocationViewController::setCurLocation } });
    ui::ViewControllerRegistry::registerClass<KQQuestionViewController>("KQQuestionViewController");
    ui::ViewControllerRegistry::registerClass<KQMeNewViewController>("KQMeNewViewController");
    ui::ViewControllerRegistry::registerClass<KQActiveController>("KQActiveController");
}
