// SPDX-License-Identifier: ISC
// The page's few figures of its own: where the player stands, which the listing cannot know,
// in the listing's own form, and the tape's length as a player shows it. Every other time and
// size on the page is the listing's.
import {sampleRate} from './stretch.js';

const millisecondsPerSecond = 1000;
const secondsPerMinute = 60;
const minutesPerHour = 60;
const twoDigits = (value) => String(value).padStart(2, '0');

// h:mm:ss.mmm, the hours as many as there are, rounded to the nearest millisecond as the
// listing rounds.
export function clockText(samples) {
    const ms = Math.floor((samples * millisecondsPerSecond + sampleRate / 2) / sampleRate);
    const seconds = Math.floor(ms / millisecondsPerSecond);
    const minutes = Math.floor(seconds / secondsPerMinute);
    return `${Math.floor(minutes / minutesPerHour)}:${twoDigits(minutes % minutesPerHour)}:` +
        `${twoDigits(seconds % secondsPerMinute)}.` +
        String(ms % millisecondsPerSecond).padStart(3, '0');
}

// m:ss, or h:mm:ss from an hour on, to the nearest second.
export function lengthText(samples) {
    const seconds = Math.round(samples / sampleRate);
    const minutes = Math.floor(seconds / secondsPerMinute);
    const clock = `${twoDigits(seconds % secondsPerMinute)}`;
    if (minutes < minutesPerHour)
        return `${minutes}:${clock}`;
    return `${Math.floor(minutes / minutesPerHour)}:${twoDigits(minutes % minutesPerHour)}:${
        clock}`;
}

const counts = new Intl.NumberFormat('en');

// 131604 as "131,604".
export function countText(count) {
    return counts.format(count);
}

const dayOfYear = new Intl.DateTimeFormat('en-GB', {day: 'numeric', month: 'long'});
const dayOfOtherYear =
    new Intl.DateTimeFormat('en-GB', {day: 'numeric', month: 'long', year: 'numeric'});

// "26 December", with the year when it is not this one.
export function dayText(time) {
    const day = new Date(time);
    return (day.getFullYear() === new Date().getFullYear() ? dayOfYear : dayOfOtherYear)
        .format(day);
}
