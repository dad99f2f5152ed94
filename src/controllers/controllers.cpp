// Anchor translation unit: keeps the library non-empty while its areas grow.
namespace tavi::controllers {
void anchor() {}
} // namespace tavi::controllers
