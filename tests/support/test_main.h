#pragma once
// A Qt Test executable may hold several test classes; each registers itself
// with TIDYFOLD_TEST_CLASS and the shared main() runs them all in turn.
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace tidyfold::testing {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

std::vector<std::pair<const char *, TestFactory>> &registered_tests();

struct TestRegistrar {
    TestRegistrar(const char *name, TestFactory factory)
    {
        registered_tests().emplace_back(name, std::move(factory));
    }
};

}  // namespace tidyfold::testing

#define TIDYFOLD_TEST_CLASS(ClassName)                                                 \
    static const ::tidyfold::testing::TestRegistrar ClassName##_registrar_instance(  \
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName()); })
