/**
 * Asks the user to confirm through the window's own confirmation box. The
 * desktop shell answers it with a native box, asynchronously; a browser answers
 * at once. Both forms are awaited the same way.
 */
export async function confirmBox(question: string): Promise<boolean> {
  const answer: unknown = await Promise.resolve(window.confirm(question) as unknown);
  return answer === true;
}
