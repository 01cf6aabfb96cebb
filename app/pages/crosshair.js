// Placeholder overlay script; the overlay's drawing replaces this file.
window.__nolvoDraw = function (cfg) { window.__NOLVO_CROSSHAIR__ = cfg; };
