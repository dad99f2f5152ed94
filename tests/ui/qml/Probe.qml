import QtQuick

// Finds what a person or a screen reader meets on a page: visible texts and named buttons. Dialogs live in
// the window's overlay, so searches usually start at the window's content item.
QtObject {
    function _children(item) {
        const out = [];
        if (!item)
            return out;
        for (let i = 0; i < item.children.length; ++i)
            out.push(item.children[i]);
        if (item.contentItem && item.contentItem !== item && out.indexOf(item.contentItem) < 0)
            out.push(item.contentItem);
        return out;
    }

    function _shown(item) {
        return item && item.visible && item.opacity > 0;
    }

    // Every visible item under root for which test(item) holds.
    function findAll(root, test, out) {
        out = out || [];
        if (!_shown(root))
            return out;
        if (test(root))
            out.push(root);
        const kids = _children(root);
        for (let i = 0; i < kids.length; ++i)
            findAll(kids[i], test, out);
        return out;
    }

    function find(root, test) {
        const all = findAll(root, test);
        return all.length > 0 ? all[0] : null;
    }

    function textItem(root, wanted) {
        return find(root, it => it.text !== undefined && it.text === wanted && it.echoMode === undefined);
    }

    function textShown(root, wanted) {
        return textItem(root, wanted) !== null;
    }

    function isButton(it) {
        return it.pressed !== undefined && it.Accessible.role === Accessible.Button;
    }

    // What a screen reader is told about an item.
    function accessible(it) {
        return { role: it.Accessible.role, name: it.Accessible.name, description: it.Accessible.description,
                 passwordEdit: it.Accessible.passwordEdit,
                 checkable: it.Accessible.checkable, checked: it.Accessible.checked, ignored: it.Accessible.ignored };
    }

    // A visible button by its accessible name.
    function button(root, name) {
        return find(root, it => isButton(it) && it.Accessible.name === name);
    }

    function buttonNames(root) {
        return findAll(root, it => isButton(it)).map(it => it.Accessible.name);
    }
}
