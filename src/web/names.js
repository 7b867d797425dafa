// SPDX-License-Identifier: ISC
// File names as the page shows them and saves them. A name is the person's own text, and may
// hold the controls that set the direction of bidirectional text: shown as they are, they
// would reorder the name, and what stands around it, so that "invoice\u202Egpj.bix" reads as
// a picture's name. Shown, each is a visible mark; in a saved file's name, none is kept. The
// C0 controls, which a name in a zip may hold, show nothing of themselves: each is a mark too.
const bidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const shownControls = /[\u0000-\u001F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

const mark = (control) =>
    `⟨U+${control.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

// Any text that holds a file name, the program's messages among them.
export function shownText(text) {
    return text.replace(shownControls, mark);
}

export function savedName(name) {
    return name.replace(bidiControls, '');
}
