// The window-class library's root class and its run-time class records, enough for objects that
// the library creates by class (user-interface threads): DECLARE_DYNCREATE in the class,
// IMPLEMENT_DYNCREATE beside its code, RUNTIME_CLASS to name it.
#pragma once

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    // A new object of the class, or null when the class cannot be created by name.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class CObject {
public:
    virtual ~CObject() = default;
    virtual CRuntimeClass* GetRuntimeClass() const { return nullptr; }

protected:
    CObject() = default;
};

#define DECLARE_DYNCREATE(class_name)                      \
public:                                                    \
    static CRuntimeClass class##class_name;                \
    static CObject* CreateObject();                        \
    CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                       \
    CRuntimeClass class_name::class##class_name = {#class_name, &class_name::CreateObject};   \
    CObject* class_name::CreateObject() { return new class_name; }                             \
    CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
