// SPDX-License-Identifier: ISC
// The settings a person makes once for their machine, kept in the browser from one visit to
// the next: each is checked as it is read back, and one that does not fit is dropped. Where
// the browser keeps nothing, the page works the same with its defaults.
const storageKey = 'zaz2ade-settings';

const levelInput = document.getElementById('level');
const boxes = {
    invert: document.getElementById('invert'),
    stopAfterBlock: document.getElementById('stop-after-block'),
    keepScreenOn: document.getElementById('keep-screen-on'),
};

// A level as the field itself takes it: a whole number in its range.
function validLevel(value) {
    return Number.isInteger(value) && value >= Number(levelInput.min) &&
        value <= Number(levelInput.max);
}

function read() {
    try {
        const kept = JSON.parse(localStorage.getItem(storageKey));
        return kept !== null && typeof kept === 'object' ? kept : {};
    } catch {
        return {};
    }
}

function write(settings) {
    try {
        localStorage.setItem(storageKey, JSON.stringify(settings));
    } catch {
        // kept for this visit only
    }
}

function current() {
    const settings = {};
    if (levelInput.validity.valid)
        settings.level = levelInput.valueAsNumber;
    for (const [name, box] of Object.entries(boxes))
        settings[name] = box.checked;
    return settings;
}

// A setting not kept is the default, never what the browser put back into the field from
// before a reload, as Firefox does.
export function restoreSettings() {
    const kept = read();
    levelInput.value = validLevel(kept.level) ? String(kept.level) : levelInput.defaultValue;
    for (const [name, box] of Object.entries(boxes))
        box.checked = typeof kept[name] === 'boolean' ? kept[name] : box.defaultChecked;
    write(current());
    for (const input of [levelInput, ...Object.values(boxes)])
        input.addEventListener('change', () => write(current()));
}

// Each setting that changes is told as if the person had changed it, so that what depends
// on it follows.
export function restoreDefaults() {
    const changed = [];
    if (levelInput.value !== levelInput.defaultValue) {
        levelInput.value = levelInput.defaultValue;
        changed.push(levelInput);
    }
    for (const box of Object.values(boxes)) {
        if (box.checked !== box.defaultChecked) {
            box.checked = box.defaultChecked;
            changed.push(box);
        }
    }
    try {
        localStorage.removeItem(storageKey);
    } catch {
        // nothing was kept
    }
    for (const input of changed)
        input.dispatchEvent(new Event('change', {bubbles: true}));
}
