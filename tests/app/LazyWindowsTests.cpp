// Hidden windows built on first use: in the order they were added, once each, and the main
// window asks for them only when it shows them.
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/LazyWindows.h"
#include "app/Main.h"
#include "app/fLoading.h"
#include "catalog/fStatusBase.h"

using namespace Qt::StringLiterals;

TEST(LazyWindows, BuildsInTheOrderAddedAndOnlyOnce)
{
    struct Case
    {
        std::vector<int> asks;
        std::string built;
    };
    const Case cases[] = {
        {{}, ""}, {{0}, "a"}, {{2}, "abc"}, {{1, 0, 1}, "ab"}, {{1, 2, 0, 2}, "abc"}, {{7}, "abc"},
    };
    for (const Case& c : cases) {
        std::string built;
        TLazyWindows windows;
        for (const char name : std::string("abc"))
            windows.Add([&built, name] { built += name; });
        for (const int step : c.asks)
            windows.Make(step);
        EXPECT_EQ(built, c.built) << "after " << c.asks.size() << " asks";
        EXPECT_EQ(windows.Made(0), !c.built.empty());
    }
}

TEST(LazyWindows, AMakerThatAsksAgainOrThrowsIsNotRunTwice)
{
    std::string built;
    TLazyWindows windows;
    const int first = windows.Add([&] {
        built += 'a';
        windows.Make(1); // a window that asks for the next one while it is being built
    });
    const int second = windows.Add([&] {
        built += 'b';
        throw std::runtime_error("no memory");
    });
    const int third = windows.Add([&] { built += 'c'; });
    windows.Make(first);
    EXPECT_EQ(built, "a");
    EXPECT_THROW(windows.Make(second), std::runtime_error);
    EXPECT_TRUE(windows.Made(second));
    windows.Make(third);
    EXPECT_EQ(built, "abc");
}

TEST(LazyWindows, TheMainWindowBuildsTheCatalogAndTheIndicatorWhenItFirstShowsThem)
{
    AppModules modules;
    modules.Start();
    TForm1 form;
    TfrmStatusBase catalog;
    TfrmLoader loader(&form);
    int catalogAsks = 0, loaderAsks = 0;
    form.SetStatusBase([&] {
        ++catalogAsks;
        return &catalog;
    });
    form.SetLoader([&] {
        ++loaderAsks;
        return &loader;
    });
    IStatusView& view = form;

    // Ending a sign-in that never showed the indicator builds nothing.
    view.SetBusy(false);
    EXPECT_EQ(loaderAsks, 0);
    view.SetBusy(true);
    EXPECT_TRUE(loader.isVisible());
    view.SetBusy(false);
    view.SetBusy(true);
    view.SetBusy(false);
    EXPECT_FALSE(loader.isVisible());
    EXPECT_EQ(loaderAsks, 1);

    EXPECT_EQ(catalogAsks, 0);
    form.btnStatusBase->click();
    EXPECT_TRUE(catalog.isVisible());
    EXPECT_EQ(catalogAsks, 1);
}

TEST(LazyWindows, WithNoWindowToGiveTheButtonsDoNothing)
{
    AppModules modules;
    modules.Start();
    TForm1 form;
    form.SetStatusBase([] { return nullptr; });
    form.SetLoader([] { return nullptr; });
    IStatusView& view = form;
    view.SetBusy(true);
    EXPECT_FALSE(form.Panel3->isEnabled());
    view.SetBusy(false);
    EXPECT_TRUE(form.Panel3->isEnabled());
    form.btnStatusBase->click();
    for (const QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
}
