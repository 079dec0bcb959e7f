// A frame counter for the page benches: __startFrames() begins a log of animation frame
// times, __stopFrames() ends it and hands the log back.
window.__frames = null;
window.__startFrames = () => {
  const log = [];
  window.__frames = log;
  const count = (t) => {
    if (window.__frames !== log) return;
    log.push(t);
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
};
window.__stopFrames = () => {
  const log = window.__frames;
  window.__frames = null;
  return log;
};
