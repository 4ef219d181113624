// Counts, through React's developer-tools hook, how many queue cards each commit
// rendered. A card is a memo component whose output is the <li>; it rendered when
// React performed work on it. Subtrees whose children were not cloned were not
// visited by React at all and are skipped.
(() => {
  const PERFORMED_WORK = 1;
  const probe = { cardRenders: 0 };
  const visit = (fiber) => {
    for (let child = fiber.child; child; child = child.sibling) {
      if (child.child?.type === 'li' && (child.flags & PERFORMED_WORK) !== 0) probe.cardRenders++;
      if (!(child.alternate && child.alternate.child === child.child)) visit(child);
    }
  };
  window.__renderProbe = probe;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      visit(root.current);
    },
  };
})();
