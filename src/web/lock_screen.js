// SPDX-License-Identifier: ISC
// The lock screen's and a headset's controls, and what they show, where the browser has a
// media session.
const session = navigator.mediaSession;
const actions = ['play', 'pause', 'previoustrack', 'nexttrack', 'seekto'];

function setHandlers(handlers) {
    for (const action of actions) {
        try {
            session.setActionHandler(action, handlers?.[action] ?? null);
        } catch {
            // an action this browser does not know
        }
    }
}

// The handlers for each of the actions, given again at each start of playback, since some
// browsers forget them then.
export function offerLockScreenActions(handlers) {
    if (session)
        setHandlers(handlers);
}

export function showLockScreenTape({title, artist}) {
    if (session)
        session.metadata = new MediaMetadata({title, artist});
}

// {duration, position, playbackRate}, in seconds.
export function showLockScreenPosition(position) {
    if (!session)
        return;
    try {
        session.setPositionState(position);
    } catch {
        // a tape without samples has no position to give
    }
}

export function clearLockScreen() {
    if (!session)
        return;
    session.metadata = null;
    setHandlers(null);
}
